#pragma once
// The preferences file: one JSON object of texts and flags under text keys.
// A file that cannot be parsed, is not an object or is too large is set aside
// (renamed, never deleted) and the store starts empty, so a damaged file costs
// only its own values; a file that cannot be read at all is an error and stays.
// A write reads the file first and changes nothing when that fails. Writes go
// to a temporary file in the same folder, flushed to disk, then renamed over
// the file: a crash leaves the old file or the new one, never half.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>
#include <variant>

namespace preferences {

struct FileError {
    std::string code;     // "PREFERENCES_UNREADABLE" or "PREFERENCES_UNWRITABLE"
    std::string message;  // without a full stop
    std::string details;  // the path and the reason
};

class PreferencesFile {
public:
    // Larger files are set aside as damaged rather than read into memory.
    static constexpr qint64 kMaximumSize = qint64{1024} * 1024;

    explicit PreferencesFile(QString path)
        : path_(std::move(path))
    {
    }
    const QString &path() const { return path_; }

    // The saved object; empty when there is no file yet, or when a damaged one
    // was just set aside.
    std::variant<QJsonObject, FileError> read() const;
    // Sets one key and replaces the file.
    std::optional<FileError> write(const QString &key, const QJsonValue &value) const;

private:
    QString path_;
};

}  // namespace preferences
