#pragma once
// Compact JSON objects of text members, in the order given (QJsonObject sorts
// its keys). Only quotes, backslashes and control characters are escaped;
// every other character is written as it is, in UTF-8.

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <utility>

QByteArray compactJsonObject(std::initializer_list<std::pair<QString, QString>> members);

// One JSON string literal, quotes included, appended to `out`.
void appendJsonString(QString &out, QStringView text);
