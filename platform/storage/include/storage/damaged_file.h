#pragma once
// Setting aside a store's file that cannot be used: it is renamed next to
// itself under a name that says so and keeps the time, never deleted and never
// renamed over another file, so the store can start afresh and the user keeps
// the old content.

#include <QString>

#include <string>
#include <variant>

namespace storage {

// Renames `path` to "<path>.damaged-<local time as yyyyMMddTHHmmss>", with
// "-2", "-3", ... added when that name is taken, and prints one line on
// standard error naming the file, why it is damaged and where it went. Gives
// the new path; when the file could not be moved, the reason (the printed line
// says that instead).
std::variant<QString, std::string> setAsideDamagedFile(const QString &path, const std::string &why);

// Prints one line on standard error: the file cannot be read, and why.
void reportUnreadableFile(const QString &path, const std::string &why);

}  // namespace storage
