/*
 * Keeps the release decisions on cycle files as JSON in ledger rows, and derives from those rows
 * where a load stands. ReleaseEntry converts between a decision and a row's detail; LoadState
 * gathers the entries about one content of a file, and its later entries take precedence.
 * load_state() reads the ledger for a single file, while LoadRecordReader is fed rows one by one
 * and gives the records by file at the end. Both rely on rows arriving in ledger order.
 * release_refusal() judges a new request against the state gathered so far and writes nothing.
 */
#include "records/load_release.h"

#include "base/enum_text.h"
#include "base/whitespace.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace orvidane {

namespace {

Q_LOGGING_CATEGORY(lc, "load_release")

const QString DECISION = QStringLiteral("decision");
const QString BI = QStringLiteral("bi");
const QString BY = QStringLiteral("by");
const QString ACCOUNT = QStringLiteral("account");
const QString COMMENT = QStringLiteral("comment");
const QString CHECK = QStringLiteral("check");
const QString OVERRIDE = QStringLiteral("override");

// "released by Jane Smith on 2024-01-01T12:00:00Z".
QString who_and_when(const ReleaseEntry& entry) {
    return QStringLiteral("%1 by %2 on %3")
        .arg(release_decision_text(entry.request.decision), entry.request.by, entry.utc_time);
}

// An unreadable row is logged and leaves the entries as they were; LoadRecordReader::take() tells
// by their count whether one was added.
void add_entry(LoadState& state, const LedgerRow& row) {
    if (const std::optional<ReleaseEntry> entry = ReleaseEntry::from_row(row)) {
        state.entries << *entry;
    } else {
        qCWarning(lc).noquote() << QStringLiteral("Ledger row %1 is a release that cannot be read: %2")
                                       .arg(row.seq)
                                       .arg(row.detail);
    }
}

const EnumText<ReleaseDecision> DECISION_TEXTS[] = {{ReleaseDecision::RELEASED, "released"},
                                                    {ReleaseDecision::REJECTED, "rejected"}};
const EnumText<BiResult> BI_TEXTS[] = {
    {BiResult::PASS, "pass"}, {BiResult::FAIL, "fail"}, {BiResult::PENDING, "pending"}};

}  // namespace

QString release_decision_text(ReleaseDecision decision) { return enum_text(DECISION_TEXTS, decision); }

std::optional<ReleaseDecision> parse_release_decision(const QString& text) {
    return enum_from_text(DECISION_TEXTS, text);
}

QString bi_result_text(BiResult result) { return enum_text(BI_TEXTS, result); }

std::optional<BiResult> parse_bi_result(const QString& text) { return enum_from_text(BI_TEXTS, text); }

// Compact JSON escapes line breaks within the texts and adds none, so a comment of several lines
// still fits a ledger row's single line. The sequence number and time are left out, as the row
// itself carries them.
QString ReleaseEntry::to_json() const {
    QJsonObject object;
    object.insert(DECISION, release_decision_text(request.decision));
    if (request.bi) {
        object.insert(BI, bi_result_text(*request.bi));
    }
    object.insert(BY, request.by);
    object.insert(ACCOUNT, request.account);
    object.insert(COMMENT, request.comment);
    object.insert(CHECK, check_outcome_text(check));
    object.insert(OVERRIDE, override_check);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<ReleaseEntry> ReleaseEntry::from_row(const LedgerRow& row) {
    if (row.kind != LedgerKind::RELEASE) {
        return std::nullopt;
    }
    // Detail that is not a JSON object gives an empty one here, which then fails for want of a
    // decision.
    const QJsonObject object = QJsonDocument::fromJson(row.detail.toUtf8()).object();
    const std::optional<ReleaseDecision> decision = parse_release_decision(object.value(DECISION).toString());
    const std::optional<CheckOutcome> check = parse_check_outcome(object.value(CHECK).toString());
    if (!decision || !check) {
        return std::nullopt;
    }
    ReleaseEntry entry;
    entry.request.decision = *decision;
    // No result is a valid entry, but one that cannot be read refuses the whole row, so that a
    // garbled "fail" does not pass for no result.
    if (object.contains(BI)) {
        entry.request.bi = parse_bi_result(object.value(BI).toString());
        if (!entry.request.bi) {
            return std::nullopt;
        }
    }
    entry.request.by = object.value(BY).toString();
    entry.request.account = object.value(ACCOUNT).toString();
    entry.request.comment = object.value(COMMENT).toString();
    entry.check = *check;
    entry.override_check = object.value(OVERRIDE).toBool();
    entry.seq = row.seq;
    entry.utc_time = row.utc_time;
    return entry;
}

std::optional<ReleaseDecision> LoadState::decision() const {
    return entries.isEmpty() ? std::nullopt : std::optional<ReleaseDecision>(entries.last().request.decision);
}

// Searches from the newest entry back, since a decision may leave the result out. Entries of
// released with pending, released with pass, then rejected without a result give pass.
std::optional<BiResult> LoadState::bi() const {
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->request.bi) {
            return it->request.bi;
        }
    }
    return std::nullopt;
}

QString LoadState::text() const {
    if (entries.isEmpty()) {
        return QStringLiteral("not decided");
    }
    QString text = release_decision_text(*decision());
    if (*decision() == ReleaseDecision::RELEASED && entries.last().override_check) {
        text += QStringLiteral(" (override)");
    }
    // The result may come from an older entry than the decision beside it, as in "rejected, BI
    // fail".
    if (const std::optional<BiResult> result = bi()) {
        text += QStringLiteral(", BI ") + bi_result_text(*result);
    }
    return text;
}

// Name and hash must both match, so a decision made on other content under the same name does not
// count for this one.
void LoadState::take(const LedgerRow& row, const CycleFileId& id) {
    if (row.kind == LedgerKind::RELEASE && row.file == id.file && row.sha256 == id.sha256) {
        add_entry(*this, row);
    }
}

LoadState load_state(const QString& cycles_dir, const CycleFileId& id) {
    LoadState state;
    read_ledger(cycles_dir, [&](const LedgerRow& row) {
        state.take(row, id);
        return true;
    });
    return state;
}

// Files rows by name and then by hash, because the recorded content may only become known, or may
// change, after a check or decision row was read. records() chooses between the contents at the
// end.
void LoadRecordReader::take(const LedgerRow& row) {
    if (row.kind == LedgerKind::CYCLE_FILE) {
        recorded_.insert(row.file, row.sha256);
        return;
    }
    if (row.kind != LedgerKind::CHECK && row.kind != LedgerKind::RELEASE) {
        return;
    }
    decided_.insert(row.file, row.sha256);
    LoadRecord& record = by_content_[row.file][row.sha256];
    if (row.kind == LedgerKind::CHECK) {
        if (std::optional<CycleCheck> check = CycleCheck::from_row(row)) {
            record.check = std::move(check);
        }
        return;
    }
    const int before = int(record.state.entries.size());
    add_entry(record.state, row);
    // A decision made on another outcome than the check shown (the profile changed since) shows
    // the outcome it was made on.
    if (record.state.entries.size() > before &&
        (!record.check || record.check->outcome != record.state.entries.last().check)) {
        // Starting from an empty check drops whatever else the earlier one held, which did not
        // lead to this outcome. With a pass shown and a decision made on another outcome, the
        // record shows that other outcome until a later readable check row replaces it.
        record.check = CycleCheck{};
        record.check->outcome = record.state.entries.last().check;
    }
}

QHash<QString, LoadRecord> LoadRecordReader::records() const {
    // The content each file's rows must name: the recorded one, else that of its newest check or decision.
    QHash<QString, LoadRecord> records;
    for (auto file = by_content_.cbegin(); file != by_content_.cend(); ++file) {
        const QByteArray content = recorded_.value(file.key(), decided_.value(file.key()));
        const auto record = file->constFind(content);
        // A file recorded with hash B whose checks and decisions all name hash A gets no record,
        // so a decision on replaced content is not shown for the new one.
        if (record != file->cend()) {
            records.insert(file.key(), *record);
        }
    }
    return records;
}

QHash<QString, LoadRecord> load_records(const QList<LedgerRow>& rows) {
    LoadRecordReader reader;
    for (const LedgerRow& row : rows) {
        reader.take(row);
    }
    return reader.records();
}

namespace {

// Whether a person would see anything: a letter, digit, punctuation or symbol, not only blanks,
// control, zero-width or direction characters.
bool has_visible_text(const QString& text) {
    // Whole code points, not UTF-16 units: the halves of a surrogate pair fall in none of these
    // categories, so a name in characters beyond U+FFFF would count as invisible.
    for (const uint code : text.toUcs4()) {
        switch (QChar::category(code)) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other:
            case QChar::Number_DecimalDigit:
            case QChar::Number_Letter:
            case QChar::Number_Other:
            case QChar::Punctuation_Connector:
            case QChar::Punctuation_Dash:
            case QChar::Punctuation_Open:
            case QChar::Punctuation_Close:
            case QChar::Punctuation_InitialQuote:
            case QChar::Punctuation_FinalQuote:
            case QChar::Punctuation_Other:
            case QChar::Symbol_Math:
            case QChar::Symbol_Currency:
            case QChar::Symbol_Modifier:
            case QChar::Symbol_Other:
                return true;
            default:
                break;
        }
    }
    return false;
}

// The embedding, override and isolate characters: they make a record read differently from the
// characters it holds.
std::optional<uint> direction_override(const QString& text) {
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace

// Tests run in order and the first problem found is returned: direction characters, a name without
// visible text, a comment of invisible characters, then the lengths. A comment of blanks alone
// passes as empty.
std::optional<QString> request_problem(const ReleaseRequest& request) {
    const std::pair<const char*, QString> texts[] = {{"name", request.by}, {"comment", request.comment}};
    for (const auto& [what, text] : texts) {
        if (const std::optional<uint> code = direction_override(text)) {
            return QStringLiteral("The %1 holds U+%2, which changes the direction of the text; remove it.")
                .arg(QLatin1String(what), QString::number(*code, 16).toUpper());
        }
    }
    if (!has_visible_text(request.by)) {
        return QStringLiteral("A decision needs the name of the person who makes it.");
    }
    if (!trim_whitespace(request.comment).isEmpty() && !has_visible_text(request.comment)) {
        return QStringLiteral("The comment has no visible text; write what it should say or leave it empty.");
    }
    // Lengths are taken after trimming, so surrounding blanks do not count, and in UTF-16 units,
    // so a character beyond U+FFFF counts as two.
    if (trim_whitespace(request.by).size() > MAX_DECISION_NAME) {
        return QStringLiteral("The name is %1 characters long; a decision keeps at most %2.")
            .arg(trim_whitespace(request.by).size())
            .arg(MAX_DECISION_NAME);
    }
    if (trim_whitespace(request.comment).size() > MAX_DECISION_COMMENT) {
        return QStringLiteral("The comment is %1 characters long; a decision keeps at most %2. Shorten it.")
            .arg(trim_whitespace(request.comment).size())
            .arg(MAX_DECISION_COMMENT);
    }
    return std::nullopt;
}

std::optional<QString> release_refusal(const LoadState& state, CheckOutcome check,
                                       const ReleaseRequest& request) {
    if (std::optional<QString> problem = request_problem(request)) {
        return problem;
    }
    const bool releasing = request.decision == ReleaseDecision::RELEASED;
    const std::optional<BiResult> earlier_bi = state.bi();
    // The request's own result takes precedence; without one the earlier result still holds, so a
    // load with an earlier fail cannot be released by leaving the result out.
    const std::optional<BiResult> bi = request.bi ? request.bi : earlier_bi;
    if (releasing && bi == BiResult::FAIL) {
        return QStringLiteral(
            "The biological indicator failed: the load cannot be released. Record it as rejected.");
    }
    // Pending may be repeated or entered first, but cannot follow pass or fail.
    if (request.bi == BiResult::PENDING && earlier_bi && *earlier_bi != BiResult::PENDING) {
        return QStringLiteral(
                   "The biological indicator's result was entered as %1; it cannot go back to pending.")
            .arg(bi_result_text(*earlier_bi));
    }
    const bool has_comment = has_visible_text(request.comment);
    // A load whose newest decision is already released passes without a comment, for instance when
    // a later entry adds the indicator's result. An undecided load has no decision, which also
    // differs from RELEASED, so it needs a comment unless the check passed.
    if (releasing && state.decision() != ReleaseDecision::RELEASED && !has_comment) {
        if (check != CheckOutcome::PASS) {
            return QStringLiteral(
                       "The check is %1: releasing the load overrides it and needs a comment saying why.")
                .arg(check_outcome_text(check));
        }
        if (state.decision() == ReleaseDecision::REJECTED) {
            return QStringLiteral("The load was %1: releasing it now needs a comment saying why.")
                .arg(who_and_when(state.entries.last()));
        }
    }
    return std::nullopt;
}

}  // namespace orvidane
