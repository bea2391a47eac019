#pragma once
// The layers below the window hold their texts as UTF-8 std::strings, and the window's own texts are
// UTF-8 literals: one conversion to what the widgets show serves both.
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace kadrello::window {

inline QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QStringList toQStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& text : texts)
        list.append(qs(text));
    return list;
}

}  // namespace kadrello::window
