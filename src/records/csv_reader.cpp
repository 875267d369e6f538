#include "records/csv_reader.h"

namespace orvidane {

namespace {

enum class State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED_FIELD, QUOTE_IN_QUOTED_FIELD };

bool _is_line_break(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

}  // namespace

CsvReader::CsvReader(QString text) : _text(std::move(text)) {}

std::optional<QStringList> CsvReader::next_record() {
    if (_pos >= _text.size()) {
        return std::nullopt;
    }
    QStringList record;
    QString field;
    State state = State::START_RECORD;
    const auto end_of_line = [this] {
        // CR LF is one line break.
        if (_text[_pos] == QLatin1Char('\r') && _pos + 1 < _text.size() &&
            _text[_pos + 1] == QLatin1Char('\n')) {
            ++_pos;
        }
        ++_pos;
    };
    while (_pos < _text.size()) {
        const QChar c = _text[_pos];
        switch (state) {
            case State::START_RECORD:
                if (_is_line_break(c)) {
                    end_of_line();
                    return record;
                }
                state = State::START_FIELD;
                continue;  // the same character starts the first field
            case State::START_FIELD:
            case State::IN_FIELD:
            case State::QUOTE_IN_QUOTED_FIELD:
                if (_is_line_break(c)) {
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
        ++_pos;
    }
    // The text ended inside a record: it still counts.
    record << field;
    return record;
}

}  // namespace orvidane
