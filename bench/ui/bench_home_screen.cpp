// The home screen stays fluid with large lists and long logs. The screen runs
// as in the program: the app on a test engine in its provider scope, signed in
// against the substitute account service, with a fake host end of the VPN
// channels, on real widgets (offscreen platform).
// - searchKeystroke: a key pressed in the search box until the frame that
//   shows the new list is drawn (event, filter, rebuild, list reset, layout
//   and paint), with 1,000 and 100,000 servers, typing and deleting words;
//   goal: at most 8 ms, always.
// - appendLogLine: a log line from the host until the frame that shows it is
//   drawn (channel, state holder, rebuild, log view, layout and paint), with
//   logs of 1,000 and 100,000 lines; goal: no slower at 100,000.
// - appendLogLineViewAlone, searchFilterAlone: the log view and the search
//   with the list model alone, for reference.
// Run inside scripts/test-session (a private D-Bus session and keyring).

#include "material/text_field.h"
#include "screens/home_screen.h"
#include "screens/log_view.h"
#include "screens/server_list_model.h"
#include "screens/server_tile_delegate.h"
#include "toolkit/binding.h"
#include "ui_testing/app_harness.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char *const kCountries[][2] = {
    {"de", "Germany"}, {"us", "United States"}, {"gb", "United Kingdom"}, {"fr", "France"},
    {"jp", "Japan"},   {"br", "Brazil"},        {"ca", "Canada"},         {"nl", "Netherlands"},
    {"se", "Sweden"},  {"ch", "Switzerland"},   {"au", "Australia"},      {"sg", "Singapore"},
};

QJsonObject serverJson(int i)
{
    const auto &country = kCountries[size_t(i) % std::size(kCountries)];
    const QString n = QString::number(i);
    return QJsonObject{
        {"name", QStringLiteral("%1 #%2").arg(country[1], n)},
        {"main_ip", QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255)},
        {"main_domain", QStringLiteral("%1-%2.vpn.example.net").arg(country[0], n)},
        {"country_code", QString::fromLatin1(country[0]).toUpper()},
        {"city_string", "City"},
        {"country_string", country[1]},
    };
}

// The substitute service's data file with `count` servers.
QString writeServiceData(const QTemporaryDir &dir, int count)
{
    QByteArray servers;
    for (int i = 0; i < count; ++i) {
        const QJsonObject s = serverJson(i);
        servers +=
            (i ? "," : "") +
            QStringLiteral(R"({"name": "%1", "main_ip": "%2", "main_domain": "%3", "country_code": "%4",)"
                           R"( "city_string": "City", "country_string": "%5"})")
                .arg(s["name"].toString(), s["main_ip"].toString(), s["main_domain"].toString(),
                     s["country_code"].toString(), s["country_string"].toString())
                .toUtf8();
    }
    QFile file(dir.filePath("servers.json"));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(R"({"users": [{"username": "demo", "password": "brightfern-demo"}], "servers": [)" + servers +
               "]}");
    return file.fileName();
}

// The program's home screen with `servers` servers, signed in; null with a
// reason in `error`.
std::unique_ptr<AppHarness> homeScreenWith(int servers, QTemporaryDir &dir, std::string &error)
{
    AppHarness::Options options;
    options.size = QSize(800, 600);
    options.serviceArguments = {"--data", writeServiceData(dir, servers)};
    auto harness = std::make_unique<AppHarness>(options);
    if (!harness->start() || !harness->signInAsDemoUser()) {
        error = harness->errorString().toStdString();
        return nullptr;
    }
    return harness;
}

// Until the binding has drawn a frame after `frame`: the frame that a build
// scheduled by what just happened draws.
void drawNextFrame(WidgetsBinding *binding, std::uint64_t frame)
{
    while (binding->frameNumber() == frame)
        QCoreApplication::sendPostedEvents();
}

// Runs what is due for a while: frames, timers, batches of layout.
void settle()
{
    pumpFrames();
    const QDeadlineTimer deadline(std::chrono::milliseconds(30));
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Per-iteration times of every run, in seconds, for the figures printed at the end.
std::map<std::string, std::vector<double>> samples;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void record(benchmark::State &state, const std::string &name, std::vector<double> times, double scale)
{
    state.counters["median"] = percentile(times, 0.5) * scale;
    state.counters["p99"] = percentile(times, 0.99) * scale;
    state.counters["max"] = percentile(times, 1.0) * scale;
    // Repetitions add to the figures.
    std::vector<double> &all = samples[name + "/" + std::to_string(state.range(0))];
    all.insert(all.end(), times.begin(), times.end());
}

// The keys the search benchmarks type: words typed and deleted again ('\b'
// deletes a character).
std::string typedKeys()
{
    std::string keys;
    for (const char *word : {"ger", "uni", "fra", "jap", "bra", "can", "net", "swe", "swi", "aus", "sin",
                             "#12", "den", "kin", "sta", "9"}) {
        keys += word;
        keys += std::string(std::strlen(word), '\b');
    }
    return keys;
}

// Typing words and deleting them again, key by key: the first letter of each
// word searches the whole list, the next ones the servers that held the part
// typed so far; each key draws the list anew.
void searchKeystroke(benchmark::State &state)
{
    QTemporaryDir dir;
    std::string error;
    const std::unique_ptr<AppHarness> harness = homeScreenWith(int(state.range(0)), dir, error);
    if (!harness) {
        state.SkipWithError(error.c_str());
        return;
    }
    HomeScreen *home = harness->homeScreen();
    QLineEdit *edit = home->searchField()->lineEdit();
    edit->setFocus();
    WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
    const std::string keys = typedKeys();
    const int searchesBefore = home->serverListModel()->searchCount();
    std::vector<double> times;
    size_t step = 0;
    for (auto _ : state) {
        // What a keystroke leaves to do (the scroll to the log's end that every
        // build queues, the list's later rows) is done before the next one.
        settle();
        const std::uint64_t frame = binding->frameNumber();
        QElapsedTimer timer;
        timer.start();
        if (keys[step] == '\b')
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClick(edit, keys[step]);
        drawNextFrame(binding, frame);
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        step = (step + 1) % keys.size();
    }
    if (home->serverListModel()->searchCount() - searchesBefore != int(times.size()))
        state.SkipWithError("a keystroke did not search the list");
    record(state, "searchKeystroke", std::move(times), 1e3);
}
BENCHMARK(searchKeystroke)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

QString logLine(int i)
{
    return QStringLiteral("VPN status changed to: connected (event %1 of the simulated service)").arg(i);
}

// One log line from the host to the frame that shows it, on a log that holds
// `lines` lines.
void appendLogLine(benchmark::State &state)
{
    QTemporaryDir dir;
    std::string error;
    const std::unique_ptr<AppHarness> harness = homeScreenWith(3, dir, error);
    if (!harness) {
        state.SkipWithError(error.c_str());
        return;
    }
    HomeScreen *home = harness->homeScreen();
    WidgetsBinding *binding = WidgetsFlutterBinding::ensureInitialized();
    const int lines = int(state.range(0));
    // The log's earlier lines in one event, so the set-up costs one append.
    QStringList earlier;
    for (int i = 1; i < lines; ++i)
        earlier.append(logLine(i));
    harness->vpnHost().sendLog(EncodableValue(earlier.join(QLatin1Char('\n')).toStdString()));
    pumpFrames();
    std::vector<double> times;
    int next = lines;
    for (auto _ : state) {
        settle();
        const std::uint64_t frame = binding->frameNumber();
        const std::string line = logLine(next++).toStdString();
        QElapsedTimer timer;
        timer.start();
        harness->vpnHost().sendLog(EncodableValue(line));
        drawNextFrame(binding, frame);
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    if (home->logView()->document()->blockCount() < lines + int(times.size()))
        state.SkipWithError("the log view does not show every line");
    record(state, "appendLogLine", std::move(times), 1e6);
}
BENCHMARK(appendLogLine)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The log view alone: a line appended to the text it shows, laid out and painted.
void appendLogLineViewAlone(benchmark::State &state)
{
    const int lines = int(state.range(0));
    LogText log;
    for (int i = 1; i < lines; ++i)
        log = log.appended({u"\n", logLine(i)});
    LogView view(QStringLiteral("No logs available"));
    view.resize(500, 300);
    view.show();
    view.setLog(log.view());
    QCoreApplication::processEvents();
    int next = lines;
    for (auto _ : state) {
        state.PauseTiming();
        log = log.appended({u"\n", logLine(next++)});
        state.ResumeTiming();
        view.setLog(log.view());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.viewport()->repaint();
    }
}
BENCHMARK(appendLogLineViewAlone)->Arg(1000)->Arg(100000)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The search and the list model's reset alone, as the reference, for the
// same keys.
void searchFilterAlone(benchmark::State &state)
{
    ServerList::Items servers;
    for (int i = 0; i < int(state.range(0)); ++i)
        servers.push_back(VpnServer::fromJson(serverJson(i)));
    const ServerList list(std::move(servers));
    ServerListModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setItemDelegate(new ServerTileDelegate(&view));
    view.setModel(&model);
    view.resize(250, 600);
    model.update(list, QString());
    const std::string keys = typedKeys();
    QString query;
    size_t step = 0;
    for (auto _ : state) {
        if (keys[step] == '\b')
            query.chop(1);
        else
            query += QLatin1Char(keys[step]);
        model.update(list, query);
        step = (step + 1) % keys.size();
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(searchFilterAlone)->Arg(100000)->Unit(benchmark::kMillisecond);

// The rows' heights as the list view's first layout of a new list asks for
// them: every row's tile measured once.
void firstLayoutOfTheList(benchmark::State &state)
{
    ServerList::Items servers;
    for (int i = 0; i < int(state.range(0)); ++i)
        servers.push_back(VpnServer::fromJson(serverJson(i)));
    const ServerList list(std::move(servers));
    QListView view;
    auto *delegate = new ServerTileDelegate(&view);
    view.setItemDelegate(delegate);
    view.resize(250, 600);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    for (auto _ : state) {
        ServerListModel model;
        model.update(list, QString());
        qint64 total = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            total += delegate->sizeHint(option, model.index(row)).height();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(firstLayoutOfTheList)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

void printFigures()
{
    const auto figure = [](const std::string &name, double p, double scale) {
        const auto found = samples.find(name);
        return found == samples.end() ? -1.0 : percentile(found->second, p) * scale;
    };
    std::printf("\nFigures of issue 13 (this run; before: the figures measured when the issue was filed):\n");
    const double keyMedian = figure("searchKeystroke/100000", 0.5, 1e3);
    const double keyMax = figure("searchKeystroke/100000", 1.0, 1e3);
    if (keyMedian >= 0)
        std::printf("keystroke in the search box to the list repainted, 100,000 servers: median %.1f ms, "
                    "p99 %.1f ms, max %.1f ms (1,000 servers: median %.2f ms, max %.2f ms); "
                    "before: 8.6-18 ms median, 23 ms max; goal <= 8 ms max\n",
                    keyMedian, figure("searchKeystroke/100000", 0.99, 1e3), keyMax,
                    figure("searchKeystroke/1000", 0.5, 1e3), figure("searchKeystroke/1000", 1.0, 1e3));
    const double logLong = figure("appendLogLine/100000", 0.5, 1e6);
    const double logShort = figure("appendLogLine/1000", 0.5, 1e6);
    if (logLong >= 0 && logShort >= 0)
        std::printf(
            "appending one log line when the log has 100,000 lines: median %.0f us vs %.0f us at 1,000 "
            "lines (%.2fx); before: 2.15 ms vs 9 us; goal: no slower than at 1,000 lines\n",
            logLong, logShort, logLong / logShort);
}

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
    printFigures();
    return 0;
}
