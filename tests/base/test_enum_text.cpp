#include "base/enum_text.h"
#include "records/cycle_check.h"
#include "records/cycle_ledger.h"
#include "records/load_release.h"

#include <QSet>

#include <gtest/gtest.h>

namespace orvidane {
namespace {

// Every value reads back from its own text, no two values share one, and a text of another case or
// an unknown one is no value: what the ledger's rows and the command line are read with.
template <typename Enum, typename ToText, typename FromText>
void expect_round_trip(std::initializer_list<Enum> values, ToText to_text, FromText from_text) {
    QSet<QString> seen;
    for (const Enum value : values) {
        const QString text = to_text(value);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(seen.contains(text)) << text.toStdString();
        seen.insert(text);
        EXPECT_EQ(from_text(text), value) << text.toStdString();
        if (text.toUpper() != text.toLower()) {
            EXPECT_FALSE(from_text(text == text.toUpper() ? text.toLower() : text.toUpper()))
                << text.toStdString();
        }
    }
    EXPECT_FALSE(from_text(QString()));
    EXPECT_FALSE(from_text(QStringLiteral("unknown")));
}

TEST(EnumText, EachTableReadsBackItsOwnWordsAndNothingElse) {
    expect_round_trip({CheckOutcome::PASS, CheckOutcome::FAIL, CheckOutcome::NO_PROFILE}, check_outcome_text,
                      parse_check_outcome);
    expect_round_trip({ReleaseDecision::RELEASED, ReleaseDecision::REJECTED}, release_decision_text,
                      parse_release_decision);
    expect_round_trip({BiResult::PASS, BiResult::FAIL, BiResult::PENDING}, bi_result_text, parse_bi_result);
    const EnumText<LedgerKind> kinds[] = {{LedgerKind::CYCLE_FILE, "csv"}, {LedgerKind::REPORT, "pdf"}};
    expect_round_trip(
        {LedgerKind::CYCLE_FILE, LedgerKind::REPORT},
        [&kinds](LedgerKind kind) { return enum_text(kinds, kind); },
        [&kinds](const QString& text) { return enum_from_text(kinds, text); });
    EXPECT_EQ(ledger_kind_text(LedgerKind::RELEASE), "release");
    EXPECT_TRUE(enum_text(kinds, LedgerKind::CHECK).isEmpty()) << "a value the table lacks has no text";
}

}  // namespace
}  // namespace orvidane
