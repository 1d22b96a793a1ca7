// The run's file operations with the old runtime's error numbers, and the case-blind lookup this
// platform needs: the old file system did not tell upper from lower case, this one does.
#pragma once

#include <string>
#include <vector>

namespace dbimport {

// `path` itself when it exists; otherwise the entry of its directory whose name matches without
// regard to case (the first in name order); otherwise `path` unchanged.
std::string ResolveCaseInsensitive(const std::string& path);

// The first executable regular file named `name` in the directories of `path_variable` (a PATH
// value: ":"-separated, an empty entry meaning the current directory). Empty when there is none
// or `path_variable` is empty.
std::string FindOnPath(const std::string& name, const std::string& path_variable);

// Deletes a file. Throws EngineError 53 when missing, 75 when it cannot be deleted, which includes
// a file another program holds open as a database (DBEngine::FileInUse), as on the old platform.
void Kill(const std::string& path);

// Housekeeping's delete of a file that an earlier run left in the database directory, found
// without regard to case, together with the -journal, -wal and -shm files SQLite keeps beside a
// database (a journal left beside a new file of the same name would be rolled back into it). A
// file is passed over when it is missing or cannot be deleted, and also when this user cannot read
// it or another program holds it open as a database: the other program goes on working in it.
// Returns true when `path` itself was deleted.
bool RemoveLeftover(const std::string& path);

// The paths in `dir` (ending in "/") of what an interrupted compaction into `dir` + `name` left:
// its temporary files `name` + ".~compact-" + anything, found without regard to case.
std::vector<std::string> CompactionLeftovers(const std::string& dir, const std::string& name);

// Copies a file, replacing one of the same name at the destination. Throws EngineError 53 for a
// missing source, 76 for a missing destination directory, 75 for any other failure.
void FileCopy(const std::string& source, const std::string& destination);

// Creates one directory level. Throws EngineError 75 when it exists or cannot be created.
void MkDir(const std::string& path);

}  // namespace dbimport
