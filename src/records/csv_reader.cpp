#include "records/csv_reader.h"

namespace orvidane {

namespace {

enum class State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED_FIELD, QUOTE_IN_QUOTED_FIELD };

bool is_line_break(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

}  // namespace

CsvReader::CsvReader(QString text) : text_(std::move(text)) {}

std::optional<QStringList> CsvReader::next_record() {
    if (pos_ >= text_.size()) {
        return std::nullopt;
    }
    QStringList record;
    QString field;
    State state = State::START_RECORD;
    const auto end_of_line = [this] {
        // CR LF is one line break.
        if (text_[pos_] == QLatin1Char('\r') && pos_ + 1 < text_.size() &&
            text_[pos_ + 1] == QLatin1Char('\n')) {
            ++pos_;
        }
        ++pos_;
    };
    while (pos_ < text_.size()) {
        const QChar c = text_[pos_];
        switch (state) {
            case State::START_RECORD:
                if (is_line_break(c)) {
                    end_of_line();
                    return record;
                }
                state = State::START_FIELD;
                continue;  // the same character starts the first field
            case State::START_FIELD:
            case State::IN_FIELD:
            case State::QUOTE_IN_QUOTED_FIELD:
                if (is_line_break(c)) {
                    record << field;
                    end_of_line();
                    return record;
                }
                if (c == QLatin1Char(',')) {
                    record << field;
                    field.clear();
                    state = State::START_FIELD;
                } else if (c == QLatin1Char('"') && state == State::START_FIELD) {
                    state = State::IN_QUOTED_FIELD;
                } else if (c == QLatin1Char('"') && state == State::QUOTE_IN_QUOTED_FIELD) {
                    field += c;  // a doubled quote
                    state = State::IN_QUOTED_FIELD;
                } else {
                    field += c;
                    state = State::IN_FIELD;
                }
                break;
            case State::IN_QUOTED_FIELD:
                if (c == QLatin1Char('"')) {
                    state = State::QUOTE_IN_QUOTED_FIELD;
                } else {
                    field += c;
                }
                break;
        }
        ++pos_;
    }
    // The text ended inside a record: it still counts.
    record << field;
    return record;
}

}  // namespace orvidane
