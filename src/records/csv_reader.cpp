#include "records/csv_reader.h"

namespace orvidane {

namespace {

enum class State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED_FIELD, QUOTE_IN_QUOTED_FIELD };

char16_t unit(const QString& text, qsizetype i) { return text[int(i)].unicode(); }
char16_t unit(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_line_break(char16_t c) { return c == u'\r' || c == u'\n'; }

// One record of `text` from `pos`, its fields' characters told to `sink` as stretches [from, to): the
// one definition of the dialect for text and for bytes. False at the end of the text.
template <typename Text, typename Pos, typename Sink>
bool scan_record(const Text& text, Pos& pos, Sink& sink) {
    const Pos size = Pos(text.size());
    if (pos >= size) {
        return false;
    }
    State state = State::START_RECORD;
    const auto end_of_line = [&] {
        // CR LF is one line break.
        if (unit(text, pos) == u'\r' && pos + 1 < size && unit(text, pos + 1) == u'\n') {
            ++pos;
        }
        ++pos;
    };
    while (pos < size) {
        const char16_t c = unit(text, pos);
        switch (state) {
            case State::START_RECORD:
                if (is_line_break(c)) {
                    end_of_line();
                    return true;
                }
                state = State::START_FIELD;
                continue;  // the same character starts the first field
            case State::START_FIELD:
            case State::IN_FIELD:
            case State::QUOTE_IN_QUOTED_FIELD:
                if (is_line_break(c)) {
                    sink.end_field();
                    end_of_line();
                    return true;
                }
                if (c == u',') {
                    sink.end_field();
                    state = State::START_FIELD;
                } else if (c == u'"' && state == State::START_FIELD) {
                    state = State::IN_QUOTED_FIELD;
                } else if (c == u'"' && state == State::QUOTE_IN_QUOTED_FIELD) {
                    sink.add(pos, pos + 1);  // a doubled quote
                    state = State::IN_QUOTED_FIELD;
                } else {
                    // Text up to the next comma or line break, quotes included.
                    Pos end = pos + 1;
                    while (end < size && !is_line_break(unit(text, end)) && unit(text, end) != u',') {
                        ++end;
                    }
                    sink.add(pos, end);
                    pos = end;
                    state = State::IN_FIELD;
                    continue;
                }
                break;
            case State::IN_QUOTED_FIELD:
                if (c == u'"') {
                    state = State::QUOTE_IN_QUOTED_FIELD;
                } else {
                    Pos end = pos + 1;
                    while (end < size && unit(text, end) != u'"') {
                        ++end;
                    }
                    sink.add(pos, end);
                    pos = end;
                    continue;
                }
                break;
        }
        ++pos;
    }
    // The text ended inside a record: it still counts.
    sink.end_field();
    return true;
}

class TextFieldSink {
public:
    explicit TextFieldSink(const QString& text) : text_(text) {}
    void add(int from, int to) { field_.append(text_.constData() + from, to - from); }
    void end_field() {
        record_ << field_;
        field_.clear();
    }
    const QStringList& record() const { return record_; }

private:
    QStringList record_;
    const QString& text_;
    QString field_;
};

// A field is a run of the bytes as long as its stretches follow each other; the first gap (a doubled
// quote, text after a closing quote) moves it to the reader's buffer.
class ByteFieldSink {
public:
    ByteFieldSink(std::string_view bytes, std::vector<std::string_view>& fields, std::string& buffer,
                  std::vector<std::pair<std::size_t, std::size_t>>& spilled)
        : bytes_(bytes), fields_(fields), buffer_(buffer), spilled_(spilled) {}

    void add(std::size_t from, std::size_t to) {
        if (size_ == 0 && !unquoted_) {
            start_ = from;
        } else if (!unquoted_ && from != start_ + size_) {
            const std::size_t offset = buffer_.size();
            buffer_.append(bytes_.substr(start_, size_));
            start_ = offset;
            unquoted_ = true;
        }
        if (unquoted_) {
            buffer_.append(bytes_.substr(from, to - from));
        }
        size_ += to - from;
    }

    void end_field() {
        if (unquoted_) {
            spilled_.emplace_back(fields_.size(), start_);
            fields_.emplace_back(buffer_.data() + start_, size_);
        } else {
            fields_.emplace_back(bytes_.data() + start_, size_);
        }
        unquoted_ = false;
        start_ = 0;
        size_ = 0;
    }

private:
    std::string_view bytes_;
    std::vector<std::string_view>& fields_;
    std::string& buffer_;
    std::vector<std::pair<std::size_t, std::size_t>>& spilled_;
    bool unquoted_ = false;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

}  // namespace

CsvReader::CsvReader(QString text) : text_(std::move(text)) {}

std::optional<QStringList> CsvReader::next_record() {
    TextFieldSink sink(text_);
    if (!scan_record(text_, pos_, sink)) {
        return std::nullopt;
    }
    return sink.record();
}

CsvByteReader::CsvByteReader(std::string_view bytes) : bytes_(bytes) {}

const std::vector<std::string_view>* CsvByteReader::next_record() {
    fields_.clear();
    unquoted_.clear();
    spilled_.clear();
    ByteFieldSink sink(bytes_, fields_, unquoted_, spilled_);
    if (!scan_record(bytes_, pos_, sink)) {
        return nullptr;
    }
    for (const auto& [index, offset] : spilled_) {
        fields_[index] = std::string_view(unquoted_).substr(offset, fields_[index].size());
    }
    return &fields_;
}

}  // namespace orvidane
