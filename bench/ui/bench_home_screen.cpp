// The home screen stays fluid with large lists and long logs:
// - a keystroke in the search box searches all 100,000 servers and resets the
//   list's rows (target: well under a 16 ms frame);
// - a log line appended to a log of 100,000 lines costs no more than one
//   appended to a log of 1,000 lines.

#include "screens/log_view.h"
#include "screens/server_list_model.h"
#include "screens/server_tile_delegate.h"

#include <QApplication>
#include <QJsonObject>
#include <QListView>

#include <benchmark/benchmark.h>

namespace {

const char *const kCountries[][2] = {
    {"de", "Germany"}, {"us", "United States"}, {"gb", "United Kingdom"}, {"fr", "France"},
    {"jp", "Japan"},   {"br", "Brazil"},        {"ca", "Canada"},         {"nl", "Netherlands"},
    {"se", "Sweden"},  {"ch", "Switzerland"},   {"au", "Australia"},      {"sg", "Singapore"},
};

ServerList makeServers(int count)
{
    ServerList::Items servers;
    servers.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto &country = kCountries[size_t(i) % std::size(kCountries)];
        const QString n = QString::number(i);
        servers.push_back(VpnServer::fromJson(QJsonObject{
            {"name", QStringLiteral("%1 #%2").arg(country[1], n)},
            {"main_ip", QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255)},
            {"main_domain", QStringLiteral("%1-%2.vpn.example.net").arg(country[0], n)},
            {"country_code", QString::fromLatin1(country[0]).toUpper()},
            {"city_string", "City"},
            {"country_string", country[1]},
        }));
    }
    return servers;
}

// Typing "ger" and deleting it again: each step searches the whole list.
void searchPerKeystroke(benchmark::State &state)
{
    const ServerList servers = makeServers(int(state.range(0)));
    ServerListModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setItemDelegate(new ServerTileDelegate(&view));
    view.setModel(&model);
    view.resize(250, 600);
    model.update(servers, QString());
    const QString steps[] = {"g", "ge", "ger", "ge", "g", ""};
    size_t step = 0;
    for (auto _ : state) {
        model.update(servers, steps[step]);
        step = (step + 1) % std::size(steps);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = double(model.rowCount());
}
BENCHMARK(searchPerKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

QString logLine(int i)
{
    return QStringLiteral("VPN status changed to: connected (event %1 of the simulated service)").arg(i);
}

// The log grows as the state holds it (the whole text); the view is handed the
// whole text each time, as a rebuild hands it.
void appendLogLine(benchmark::State &state)
{
    const int lines = int(state.range(0));
    QString log;
    for (int i = 1; i < lines; ++i)
        log += QLatin1Char('\n') + logLine(i);
    LogView view(QStringLiteral("No logs available"));
    view.resize(500, 300);
    view.show();
    view.setLog(log);
    QCoreApplication::processEvents();
    int next = lines;
    for (auto _ : state) {
        state.PauseTiming();
        log += QLatin1Char('\n') + logLine(next++);
        state.ResumeTiming();
        view.setLog(log);
        // The layout and paint the next frame would do.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.viewport()->repaint();
    }
}
// A fixed number of appends, so the log stays near its size.
BENCHMARK(appendLogLine)->Arg(1000)->Arg(100000)->Iterations(300)->Unit(benchmark::kMicrosecond);

// For contrast: replacing the whole text for each line, which a view that
// does not append would do.
void replaceWholeLog(benchmark::State &state)
{
    const int lines = int(state.range(0));
    QString log;
    for (int i = 1; i < lines; ++i)
        log += QLatin1Char('\n') + logLine(i);
    QPlainTextEdit view;
    view.resize(500, 300);
    view.show();
    int next = lines;
    for (auto _ : state) {
        state.PauseTiming();
        log += QLatin1Char('\n') + logLine(next++);
        state.ResumeTiming();
        view.setPlainText(log);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.viewport()->repaint();
    }
}
BENCHMARK(replaceWholeLog)->Arg(1000)->Arg(100000)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
