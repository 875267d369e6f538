// Photographs the live plot halfway through and at the end of the simulator's compressed 6-hour
// cycle (about 15 s) fed through the real controller and pump, and the settings dialog, as PNG files
// in the given directory. Run it under a display (xvfb-run), also with QT_SCALE_FACTOR=1.5.

#include "live_plot_rig.h"
#include "serial/serial_ports.h"
#include "ui/live_plot_widget.h"
#include "ui/settings_dialog.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: live_plot_shot OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    using orvidane::LivePlotWidget;

    // The size the plot has in the 900 x 680 window, above the summary panel.
    LivePlotWidget plot;
    plot.resize(880, 360);
    plot.show();
    orvidane::bench::SimulatedCycleRig rig(&plot,
                                           {"--scenario", "complete", "--duration", "6h", "--speed", "1500"});
    bool mid_taken = false;
    const bool ended = rig.run(120000, [&] {
        if (!mid_taken && rig.samples() >= 10800 / 2) {
            mid_taken = plot.grab().save(out.filePath(QStringLiteral("plot-mid-cycle.png")));
        }
    });
    QApplication::processEvents();
    plot.grab().save(out.filePath(QStringLiteral("plot-cycle-end.png")));

    orvidane::AppConfig cfg;
    const QList<orvidane::ComPortInfo> ports = {{"COM3", "USB-SERIAL CH340", std::nullopt},
                                                {"COM4", "Silicon Labs CP210x", std::nullopt}};
    cfg.com_port = QStringLiteral("COM4");
    orvidane::SettingsDialog dialog(cfg, QStringLiteral("orvidane"), nullptr, [ports] { return ports; });
    dialog.show();
    QApplication::processEvents();
    dialog.grab().save(out.filePath(QStringLiteral("settings-dialog.png")));

    std::printf("cycle %s, %d samples, %d batches, mid-cycle shot %s\n", ended ? "ended" : "timed out",
                rig.samples(), rig.batches(), mid_taken ? "taken" : "missing");
    return ended && mid_taken ? 0 : 1;
}
