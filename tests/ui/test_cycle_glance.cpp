// The cycle at a glance on real widgets (offscreen), fed by a real controller's signals emitted by
// the test; its clock is moved by hand.

#include "device/device_line.h"
#include "monitor/controller.h"
#include "support/temp_env.h"
#include "ui/cycle_glance.h"
#include "ui/cycle_glance_p.h"

#include <QDateTime>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>

// Kept in the global namespace, where QString itself lives: gtest finds the printer by
// argument-dependent lookup, and a failed comparison then shows the text in quotes.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace orvidane {
namespace {

using namespace std::chrono_literals;

// The order of the members matters. The environment is set up before the controller is built, and
// the clock exists before the widget that reads it. Destruction runs the other way, so the widget
// goes before the controller it watches.
struct CycleGlanceTest : ::testing::Test {
    test::TempEnv env;
    std::chrono::steady_clock::time_point now{100s};
    AppController controller{ControllerEnvironment::program_default()};
    // The lambda reads the member anew at each call, so adding to it in a test moves the widget's
    // clock without any waiting.
    CycleGlance glance{nullptr, [this] { return now; }};

    CycleGlanceTest() { glance.watch(controller); }

    // Finds the label by its object name. A missing one gives a text that matches no expectation,
    // so the test fails with a readable message instead of dereferencing null.
    QString shown(const char* name) const {
        const auto* label = glance.findChild<QLabel*>(QLatin1String(name));
        return label == nullptr ? QStringLiteral("<none>") : label->text();
    }
    QString result_style() const {
        return glance.findChild<QLabel*>(QStringLiteral("glance_result"))->styleSheet();
    }
    QStringList readings() const {
        return {shown("glance_pressure"), shown("glance_temperature"), shown("glance_humidity")};
    }
};

// One controller goes through two cycles. The sample's 10897 s are 3 h and 97 s, shown as 3:01:37,
// while the hand-moved clock has gone on by 3:02:05; the two differ so that the test can tell
// which one is used. The readings are rounded to one decimal: 55.04 gives 55.0 and 54.75 gives
// 54.8.
TEST_F(CycleGlanceTest, FollowsACycleAndKeepsItsResultUntilTheNextBegins) {
    EXPECT_EQ(shown("glance_result"), "None yet");
    EXPECT_EQ(readings(), QStringList({"—", "—", "—"}));

    emit controller.cycle_started();
    EXPECT_EQ(shown("glance_result"), "Running");
    EXPECT_EQ(shown("glance_elapsed"), "0:00:00");
    emit controller.phase_changed(classify_device_line(QStringLiteral("STATE4_GAS_INJECTION")));
    // The sample's own time since the begin (the board's clock) wins over the PC's.
    now += 3h + 2min + 5s;
    emit controller.live_plot_sample(10897.0, 55.04, 54.75, 62.0);
    EXPECT_EQ(shown("glance_phase"), "Gas exposure");
    EXPECT_EQ(shown("glance_elapsed"), "3:01:37");
    EXPECT_EQ(readings(), QStringList({"55.0 kPa", "54.8 °C", "62.0 %"}));

    emit controller.cycle_ended(CycleResult::aborted);
    // An hour passes and the machine's state changes after the end; neither may touch the result,
    // the time or the readings.
    now += 1h;
    emit controller.state_changed(MachineState::CONNECTED);
    EXPECT_EQ(shown("glance_result"), "Aborted");
    EXPECT_TRUE(result_style().contains("#b91c1c")) << result_style().toStdString();
    EXPECT_EQ(shown("glance_elapsed"), "3:01:37") << "the elapsed time of an ended cycle stands";
    EXPECT_EQ(readings(), QStringList({"55.0 kPa", "54.8 °C", "62.0 %"}));

    // The next begin clears what the ended cycle left behind: its colour, phase and readings.
    emit controller.cycle_started();
    EXPECT_EQ(shown("glance_result"), "Running");
    EXPECT_FALSE(result_style().contains("#b91c1c"));
    EXPECT_EQ(shown("glance_phase"), "—");
    EXPECT_EQ(readings(), QStringList({"—", "—", "—"}));
}

// The background is looked for as a part of the label's style sheet, so other styling may change
// freely.
struct ResultCase {
    CycleResult result;
    const char* words;
    const char* background;
};

// Joins the fixture with the parameter interface, so that a TEST_P has both the widget and
// GetParam().
struct Results : CycleGlanceTest, ::testing::WithParamInterface<ResultCase> {};

TEST_P(Results, InWordsAndColour) {
    emit controller.cycle_started();
    emit controller.cycle_ended(GetParam().result);
    EXPECT_EQ(shown("glance_result"), QString::fromUtf8(GetParam().words));
    EXPECT_TRUE(result_style().contains(QLatin1String(GetParam().background)))
        << result_style().toStdString();
}

// A complete cycle has a colour of its own; the other three results share one and differ in their
// words.
INSTANTIATE_TEST_SUITE_P(Table, Results,
                         ::testing::Values(ResultCase{CycleResult::complete, "Complete", "#15803d"},
                                           ResultCase{CycleResult::aborted, "Aborted", "#b91c1c"},
                                           ResultCase{CycleResult::error, "Ended in error", "#b91c1c"},
                                           ResultCase{CycleResult::incomplete, "Incomplete", "#b91c1c"}));

// Between rows the PC's clock carries the elapsed time on from the last row's; while the link is
// lost it stands, the readings are marked as the last ones received and the cycle cell says since
// when; the data coming again undoes all of it.
TEST_F(CycleGlanceTest, ALostLinkIsShownAtOnceAndTheReadingsAsStale) {
    const auto style = [this](const char* name) {
        return glance.findChild<QLabel*>(QLatin1String(name))->styleSheet();
    };
    emit controller.cycle_started();
    emit controller.live_plot_sample(3600.0, 55.0, 54.0, 60.0);
    emit controller.link_lost(false);
    EXPECT_EQ(shown("glance_result"), "Running") << "a loss outside the cycle's link says nothing";

    // Ten seconds go by between the last row and the loss. They are not kept: the time goes back
    // to the row's 3600 s, 1:00:00.
    now += 10s;
    emit controller.cycle_link_lost(QDateTime(QDate(2026, 12, 19), QTime(10, 32, 5), Qt::UTC));
    EXPECT_EQ(shown("glance_result"), "No data since 10:32:05");
    EXPECT_TRUE(result_style().contains("#b91c1c"));
    EXPECT_EQ(readings(), QStringList({"55.0 kPa", "54.0 °C", "60.0 %"}));
    for (const char* name : {"glance_pressure", "glance_temperature", "glance_humidity", "glance_elapsed"}) {
        EXPECT_TRUE(style(name).contains("line-through")) << name;
    }
    EXPECT_EQ(shown("glance_elapsed"), "1:00:00") << "the time stands at the last row's";

    now += 5min;
    emit controller.cycle_link_back();
    EXPECT_EQ(shown("glance_result"), "Running");
    EXPECT_FALSE(style("glance_pressure").contains("line-through"));
    EXPECT_EQ(shown("glance_elapsed"), "1:00:00") << "the outage's time is not the board's";
    // The new row sets the time to 3900 s, 1:05:00. The clock then adds 7 s up to the end of the
    // cycle, which gives 1:05:07; the 5 minutes of the outage appear nowhere.
    emit controller.live_plot_sample(3900.0, 56.0, 54.0, 60.0);
    now += 7s;
    emit controller.cycle_ended(CycleResult::complete);
    EXPECT_EQ(shown("glance_elapsed"), "1:05:07");
    EXPECT_EQ(shown("glance_pressure"), "56.0 kPa");
}

// A known state is shown in words, with the line's own name as the tooltip. The second case shows
// that the hash marks and the lower case are normalised first. A state without a known phase, or a
// word that merely begins like one, is shown as it came.
TEST_F(CycleGlanceTest, ShowsThePhaseTheLineNamesOrTheLineItself) {
    const struct {
        const char* line;
        const char* shown;
        const char* tip;
    } cases[] = {
        {"STATE2_VACUUM", "Vacuum and leak test", "STATE2_VACUUM"},
        {"#state8_door_open#", "Door open", "STATE8_DOOR_OPEN"},
        {"STATE9", "STATE9", "STATE9"},
        {"STATEMENT", "STATEMENT", "STATEMENT"},
    };
    emit controller.cycle_started();
    for (const auto& c : cases) {
        emit controller.phase_changed(classify_device_line(QLatin1String(c.line)));
        EXPECT_EQ(shown("glance_phase"), QLatin1String(c.shown)) << c.line;
        EXPECT_EQ(glance.findChild<QLabel*>(QStringLiteral("glance_phase"))->toolTip(), QLatin1String(c.tip))
            << c.line;
    }
}

// Hours are neither padded nor wrapped into days, so 26 h stays 26:00:00, and a negative time
// counts as zero.
TEST(ElapsedText, HoursMinutesSeconds) {
    EXPECT_EQ(detail::elapsed_text(0s), "0:00:00");
    EXPECT_EQ(detail::elapsed_text(59s), "0:00:59");
    EXPECT_EQ(detail::elapsed_text(10h + 5min + 3s), "10:05:03");
    EXPECT_EQ(detail::elapsed_text(26h), "26:00:00");
    EXPECT_EQ(detail::elapsed_text(-5s), "0:00:00");
}

}  // namespace
}  // namespace orvidane
