#include "sizes/table_text.h"

#include <charconv>
#include <cmath>

#include "core/unicode_chars.h"
#include "sizes/size_errors.h"

namespace kadrello::sizes {
namespace {

constexpr std::size_t kFieldLimit = 131072;

// The record reader is a state machine fed one line at a time, each line followed by an end-of-line
// mark; a quoted cell may continue over several lines.
class RecordParser {
public:
    std::vector<TableRecord> parse(std::u32string_view text)
    {
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = lineEnd(text, pos);
            for (std::size_t i = pos; i < end; ++i)
                feed(text[i]);
            feedEndOfLine();
            pos = end;
        }
        // A quoted cell still open at the end of the text keeps what it has read.
        if (!field_.empty() || state_ == State::InQuotedField) {
            saveField();
            finishRecord();
        }
        return std::move(records_);
    }

private:
    enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField, EatCrLf };

    static bool isLineBreak(char32_t c) { return c == U'\n' || c == U'\r'; }

    // A line ends after LF, after CR LF, or after a CR not followed by LF.
    static std::size_t lineEnd(std::u32string_view text, std::size_t pos)
    {
        for (std::size_t i = pos; i < text.size(); ++i) {
            if (text[i] == U'\n')
                return i + 1;
            if (text[i] == U'\r')
                return (i + 1 < text.size() && text[i + 1] == U'\n') ? i + 2 : i + 1;
        }
        return text.size();
    }

    void feed(char32_t c)
    {
        switch (state_) {
        case State::StartRecord:
            if (isLineBreak(c)) {
                state_ = State::EatCrLf;
                return;
            }
            state_ = State::StartField;
            [[fallthrough]];
        case State::StartField:
            if (isLineBreak(c)) {
                saveField();
                state_ = State::EatCrLf;
            } else if (c == U'"') {
                state_ = State::InQuotedField;
            } else if (c == U' ') {
            } else if (c == U',') {
                saveField();
            } else {
                addChar(c);
                state_ = State::InField;
            }
            return;
        case State::InField:
            if (isLineBreak(c)) {
                saveField();
                state_ = State::EatCrLf;
            } else if (c == U',') {
                saveField();
                state_ = State::StartField;
            } else {
                addChar(c);
            }
            return;
        case State::InQuotedField:
            if (c == U'"')
                state_ = State::QuoteInQuotedField;
            else
                addChar(c);
            return;
        case State::QuoteInQuotedField:
            if (c == U'"') {
                addChar(c);
                state_ = State::InQuotedField;
            } else if (c == U',') {
                saveField();
                state_ = State::StartField;
            } else if (isLineBreak(c)) {
                saveField();
                state_ = State::EatCrLf;
            } else {
                addChar(c);  // text after a closing quote joins the cell
                state_ = State::InField;
            }
            return;
        case State::EatCrLf:
            return;  // only the rest of a CR LF can follow within one line
        }
    }

    void feedEndOfLine()
    {
        switch (state_) {
        case State::StartRecord:
        case State::EatCrLf:
            break;
        case State::StartField:
        case State::InField:
        case State::QuoteInQuotedField:
            saveField();
            break;
        case State::InQuotedField:
            return;  // the cell goes on with the next line
        }
        finishRecord();
    }

    void addChar(char32_t c)
    {
        if (field_.size() >= kFieldLimit)
            throw SizeTableError("field larger than field limit (131072)");
        field_.push_back(c);
    }

    void saveField()
    {
        fields_.push_back(std::move(field_));
        field_.clear();
    }

    void finishRecord()
    {
        records_.push_back(std::move(fields_));
        fields_.clear();
        state_ = State::StartRecord;
    }

    State state_ = State::StartRecord;
    std::u32string field_;
    TableRecord fields_;
    std::vector<TableRecord> records_;
};

}  // namespace

std::vector<TableRecord> readTableRecords(std::u32string_view text)
{
    return RecordParser().parse(text);
}

std::optional<double> tableNumber(std::u32string_view cell)
{
    std::string ascii;
    ascii.reserve(cell.size());
    std::size_t integerDigits = 0;
    bool seenPoint = false;
    for (char32_t c : cell) {
        const int digit = unicode::decimalDigitValue(c);
        if (digit >= 0) {
            ascii.push_back(static_cast<char>('0' + digit));
            if (!seenPoint)
                ++integerDigits;
        } else if (c == U'.' && !seenPoint && integerDigits > 0) {
            ascii.push_back('.');
            seenPoint = true;
        } else {
            return std::nullopt;
        }
    }
    if (integerDigits == 0)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isPixelName(std::u32string_view name)
{
    if (name.size() < 3)
        return false;
    const std::u32string_view tail = name.substr(name.size() - 3);
    // The name is matched as one line: a line break inside it keeps the millimetre mode.
    if (name.substr(0, name.size() - 3).find(U'\n') != std::u32string_view::npos)
        return false;
    return tail[0] == U'_' && (tail[1] == U'p' || tail[1] == U'P') && (tail[2] == U'x' || tail[2] == U'X');
}

}  // namespace kadrello::sizes
