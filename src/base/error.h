// The one error type of the engine and of the run's file and runtime operations: an error number
// (the numbers the old engine and its runtime used, so that the traps can tell them apart) and a
// fixed German description. Thrown by the engine; caught only by the step runners of the run.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dbimport {

// Error numbers that callers test or that users see in the trap's message box.
enum ErrorNumber : int {
  kErrInvalidProcedureCall = 5,  // runtime: invalid procedure call or argument
  kErrOverflow = 6,              // runtime: overflow
  kErrDivisionByZero = 11,       // runtime: division by zero
  kErrTypeMismatch = 13,         // runtime: text that does not read as a number
  kErrFileNotFoundRuntime = 53,  // runtime: file not found (delete, copy)
  kErrPermissionDenied = 70,     // runtime: permission denied
  kErrPathFileAccess = 75,       // runtime: path/file access error
  kErrPathNotFound = 76,         // runtime: path not found
  kErrInternal = 51,             // runtime: internal error (an unexpected exception)
  kErrObjectNotSet = 91,         // runtime: object variable not set
  kErrInvalidUseOfNull = 94,     // runtime: Null where a number is needed
  kErrReservedName = 3000,       // engine: reserved/invalid name
  kErrDatabaseLockedExclusive = 3006,
  kErrTableExists = 3010,
  kErrObjectNotFound = 3011,
  kErrObjectExists = 3012,
  kErrUpdateWithoutAddNew = 3020,
  kErrNoCurrentRecord = 3021,
  kErrDuplicateKey = 3022,
  kErrFileNotFound = 3024,
  kErrNotValidPassword = 3031,
  kErrReadOnly = 3027,
  kErrInvalidPath = 3044,
  kErrFileInUse = 3045,
  kErrCannotOpen = 3049,      // damaged file, or not a database the engine knows
  kErrCannotOpenFile = 3051,  // no access rights
  kErrTableNotFound = 3078,
  kErrTooFewFields = 3109,
  kErrInvalidBookmark = 3159,
  kErrFieldTooSmall = 3163,
  kErrFieldDefinedTwice = 3191,
  kErrRelatedRecordRequired = 3201,
  kErrDatabaseExists = 3204,
  kErrFieldNotUpdatable = 3164,
  kErrIndexExists = 3284,
  kErrZeroLengthText = 3315,
  kErrUnrecognizedFormat = 3343,
  kErrOpenedExclusively = 3356,
  kErrObjectInvalid = 3420,
  kErrConversion = 3421,
  kErrItemNotFound = 3265,
  kErrInvalidArgument = 3001,
  kErrInvalidOperation = 3219,
  kErrOutOfMemory = 7,
  kErrDiskFull = 3026,
  kErrDiskIo = 3043,
  kErrNullInIndex = 3058,
  kErrInvalidName = 3125,
  kErrRecordLocked = 3218,
  kErrIndexWithoutFields = 3264,
  kErrNoUniqueIndex = 3368,
  kErrInvalidFieldType = 3259,
  kErrPrimaryKeyExists = 3283,
  kErrRelationWithoutFields = 3366,
};

class EngineError : public std::runtime_error {
 public:
  // The error with `number` and its fixed description; a "|" in the description is replaced by
  // `detail` (a file, table or field name), as the old engine did.
  explicit EngineError(int number, std::string_view detail = {});
  // An error with an explicit description, for numbers without a fixed text.
  EngineError(int number, std::string description, bool /*explicit_description*/);

  int number() const { return number_; }
  const std::string& description() const { return description_; }

 private:
  int number_;
  std::string description_;
};

// The fixed German description of `number` with "|" replaced by `detail`; a generic text for
// numbers the table does not hold.
std::string ErrorDescription(int number, std::string_view detail = {});

}  // namespace dbimport
