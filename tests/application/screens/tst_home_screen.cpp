// The home screen with the real state holders, the substitute account service
// (a list of our own, tests/application/screens/home_servers.json) and a fake
// host end of the VPN channels: the search, the selection, the connect button
// for every status, the header, copying and scrolling the log.

#include "async_testing/await_task.h"
#include "material/country_flag.h"
#include "material/elevated_button.h"
#include "material/material_icon.h"
#include "material/text_button.h"
#include "material/text_field.h"
#include "providers/server_list_provider.h"
#include "providers/vpn_manager_provider.h"
#include "screens/home_screen.h"
#include "screens/log_view.h"
#include "screens/server_list_model.h"
#include "screens/server_tile_delegate.h"
#include "services/preferences_manager.h"
#include "toolkit/async.h"
#include "toolkit/clipboard.h"
#include "ui_testing/app_harness.h"
#include "window_manager/window_manager_plugin.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// fromRgba reads the top byte as alpha, so the 0xFF... values used here are opaque colours.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// An 800 by 600 window with the service started on the data file given by "--data". The default is
// the fixture list in the screens fixture folder.
AppHarness::Options withServers(const QString &file = QStringLiteral(SCREENS_FIXTURES "/home_servers.json"))
{
    AppHarness::Options options;
    options.size = QSize(800, 600);
    options.serviceArguments = {"--data", file};
    return options;
}

// The names in model row order, which is the order after the search filter has been applied.
QStringList rowNames(HomeScreen *home)
{
    QStringList names;
    ServerListModel *model = home->serverListModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->serverAt(row)->name());
    return names;
}

// For each row shown, whether the model marks it as the selected one.
QList<bool> rowsMarked(HomeScreen *home)
{
    QList<bool> marked;
    ServerListModel *model = home->serverListModel();
    for (int row = 0; row < model->rowCount(); ++row)
        marked.append(model->index(row).data(ServerListModel::SelectedRole).toBool());
    return marked;
}

// The row is scrolled into view first. visualRect of a row outside the viewport lies outside it,
// and the tap would miss.
void tapRow(HomeScreen *home, int row)
{
    QListView *list = home->serverListView();
    list->scrollTo(home->serverListModel()->index(row));
    tapAt(list->viewport(), list->visualRect(home->serverListModel()->index(row)).center());
}

// Clearing first means each call replaces the query rather than adding to it. keyClicks types one
// character at a time, and pumpFrames lets the list rebuild. A failed frame pump fails the test
// but returns only from this helper.
void search(HomeScreen *home, const QString &text)
{
    QLineEdit *edit = home->searchField()->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, text);
    QVERIFY(pumpFrames());
}

// A service data file with `count` servers; `name` and `country` for the first.
QString writeServers(const QTemporaryDir &dir, int count, const QString &name = "Frankfurt",
                     const QString &country = "Germany")
{
    // Builds the records with a comma before every record but the first. Record 0 gets the given
    // name and country; the others get "Server i" and Germany.
    QString servers;
    for (int i = 0; i < count; ++i) {
        servers +=
            QStringLiteral(
                R"(%1{"name": "%2", "main_ip": "192.0.2.%3", "main_domain": "s%3.vpn.brightfern.test",)"
                R"( "country_code": "de", "city_string": "Berlin", "country_string": "%4"})")
                .arg(i ? "," : "", i ? QStringLiteral("Server %1").arg(i) : name)
                .arg(i + 1)
                .arg(i ? QStringLiteral("Germany") : country);
    }
    QFile file(dir.filePath("servers.json"));
    // If the file cannot be opened the path returned is empty.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The file pairs the demo user the harness signs in with and the servers.
    file.write(
        QStringLiteral(R"({"users": [{"username": "demo", "password": "brightfern-demo"}], "servers": [%1]})")
            .arg(servers)
            .toUtf8());
    // The path lies inside dir, so dir has to outlive the harness that reads it, as it does in
    // every test below.
    return file.fileName();
}

// Scales logical coordinates by the image's device pixel ratio, so at a ratio of 2 the point (4,
// 12) reads the pixel at (8, 24). QColor built from a QRgb treats the pixel as opaque.
bool isColour(const QImage &image, int x, int y, QRgb colour)
{
    const qreal ratio = image.devicePixelRatio();
    return QColor(image.pixel(qRound(x * ratio), qRound(y * ratio))) == QColor::fromRgba(colour);
}

// Returns a copy of the current VPN state from the harness's provider container.
VpnManagerState vpnState(AppHarness &harness)
{
    return harness.container().read(vpnManagerProvider);
}

// Returns a copy of the current server-list state, so its shared pointers can be compared by
// identity.
ServerListState serverState(AppHarness &harness)
{
    return harness.container().read(serverListProvider);
}

}  // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT
private slots:
    void opensWithTheNormalTitleBarAt800By600()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        QTRY_COMPARE(harness.view()->window()->size(), QSize(800, 600));
        // The window-manager calls recorded during start and sign-in. Only setSize calls and the
        // setTitleBarStyle call that asks for "normal" are kept.
        const std::vector<WindowOperation> ops = WindowManagerPlugin::recordedOperations();
        std::vector<const WindowOperation *> home;
        for (const WindowOperation &op : ops) {
            if (op.method == "setSize" ||
                (op.method == "setTitleBarStyle" &&
                 op.arguments.as<EncodableMap>().find("titleBarStyle")->as<std::string>() == "normal"))
                home.push_back(&op);
        }
        // There are exactly two of them: the title bar is set first, then the size.
        QCOMPARE(home.size(), size_t(2));
        QCOMPARE(home[0]->method, std::string("setTitleBarStyle"));
        QCOMPARE(home[0]->arguments.as<EncodableMap>().find("windowButtonVisibility")->as<bool>(), true);
        const EncodableMap &size = home[1]->arguments.as<EncodableMap>();
        QCOMPARE(size.find("width")->as<double>(), 800.0);
        QCOMPARE(size.find("height")->as<double>(), 600.0);
        // The resize is asked for without animation.
        QCOMPARE(size.find("animate")->as<bool>(), false);
        QCOMPARE(harness.unhandledErrors().texts, QStringList());
    }

    void theFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        // The fixture's order. It holds two "Twin" records, so a filter has to keep duplicates.
        const QStringList all = {"Frankfurt", "Berlin Fast", "New York", "Twin", "Twin", "Zürich", "Wien"};
        QTest::newRow("empty: every server in list order") << "" << all;
        // Matching ignores case: the query is stored lower-cased, as the searchQuery check below
        // shows.
        QTest::newRow("capitals match lower case") << "FRANK" << QStringList{"Frankfurt"};
        QTest::newRow("the same letters in lower case") << "frank" << QStringList{"Frankfurt"};
        // "DE" matches the country code, which takes in the rows from Germany.
        QTest::newRow("country code, either case")
            << "DE" << QStringList{"Frankfurt", "Berlin Fast", "Twin", "Twin"};
        QTest::newRow("country text") << "states" << QStringList{"New York"};
        // Upper-case non-ASCII letters are lower-cased as well, so "ÖSTER" matches the country
        // text of Wien.
        QTest::newRow("non-ASCII capitals") << "ÖSTER" << QStringList{"Wien"};
        QTest::newRow("non-ASCII in the name") << "ZÜR" << QStringList{"Zürich"};
        // The main IP and the main domain are not searched.
        QTest::newRow("a main IP matches nothing") << "198.51" << QStringList{};
        QTest::newRow("a main domain matches nothing") << "vpn.brightfern" << QStringList{};
        // The query is not trimmed: a leading space matches only where a field holds that space,
        // as in "New York".
        QTest::newRow("a leading space inside a name") << " york" << QStringList{"New York"};
        QTest::newRow("a leading space nothing holds") << " new" << QStringList{};
    }

    void theFilter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        search(home, query);
        QCOMPARE(home->searchQuery(), query.toLower());
        QCOMPARE(rowNames(home), names);
        // Either the list or the "No servers found" label is visible, never both.
        QCOMPARE(home->serverListView()->isVisible(), !names.isEmpty());
        QCOMPARE(home->noServersLabel()->isVisible(), names.isEmpty());
        if (names.isEmpty()) {
            QCOMPARE(home->noServersLabel()->text(), QString("No servers found"));
            // The empty-result label is grey 0xFF757575 at a pixel size of 16.
            QCOMPARE(home->noServersLabel()->palette().color(QPalette::WindowText), argb(0xFF757575));
            QCOMPARE(home->noServersLabel()->font().pixelSize(), 16);
        }
    }

    void anEmptyListShowsNoServersFound()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("empty.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"users": [{"username": "demo", "password": "brightfern-demo"}], "servers": []})");
        // Closing flushes the file before the harness starts the service on it.
        file.close();
        AppHarness harness(withServers(file.fileName()));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QVERIFY(home->noServersLabel()->isVisible());
        QVERIFY(!home->serverListView()->isVisible());
        // No selection: the header asks for one.
        QVERIFY(home->noSelectionLabel()->isVisible());
        QCOMPARE(home->noSelectionLabel()->text(), QString("Please select a server from the list"));
        QVERIFY(!home->headerName()->isVisible());
    }

    void theSelectionIsMarkedByIdentity()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        // Nothing saved: the first server.
        QCOMPARE(rowsMarked(home), QList<bool>({true, false, false, false, false, false, false}));

        // The second of two servers equal in every field.
        tapRow(home, 4);
        // shared_ptr equality compares pointers, so the selection is the record at row 4 and not
        // its equal twin at row 3.
        QCOMPARE(serverState(harness).selectedServer, serverState(harness).serverList[4]);
        QVERIFY(pumpFrames());
        // After a frame only row 4 is marked, although row 3 holds the same values in every field.
        QCOMPARE(rowsMarked(home), QList<bool>({false, false, false, false, true, false, false}));
        // Drawn so, too: light blue behind the marked row only.
        QListView *list = home->serverListView();
        // Renders the viewport, then samples a point 4 pixels inside the top-left corner of each
        // row.
        const QImage rows = list->viewport()->grab().toImage();
        const auto background = [&](int row) {
            const QRect rect = list->visualRect(home->serverListModel()->index(row));
            return QColor(rows.pixel(rect.left() + 4, rect.top() + 4));
        };
        // The selected row is drawn light blue, 0xFFE3F2FD; the row with equal values is not.
        QCOMPARE(background(4), argb(0xFFE3F2FD));
        QVERIFY(background(3) != argb(0xFFE3F2FD));
        // The save happens asynchronously after the tap, so QTRY waits for it. The value stored is
        // the main domain of the tapped server.
        QTRY_COMPARE(awaitTask(PreferencesManager().loadLastSelectedServer()),
                     std::optional<QString>("twin.vpn.brightfern.test"));
    }

    void aSelectionFilteredOutStaysInTheHeader()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        // Row 2 is New York.
        tapRow(home, 2);
        QVERIFY(pumpFrames());
        search(home, "frank");
        QCOMPARE(rowNames(home), QStringList{"Frankfurt"});
        // Only Frankfurt remains and it is not marked, yet the header still shows every field of
        // New York.
        QCOMPARE(rowsMarked(home), QList<bool>{false});
        QCOMPARE(home->headerName()->text(), QString("New York"));
        QCOMPARE(home->headerCountry()->text(), QString("United States"));
        QCOMPARE(home->headerIp()->text(), QString("192.0.2.13"));
        QCOMPARE(home->headerFlag()->countryCode(), QString("us"));
    }

    void theHeaderShowsTheSelectedServer()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QVERIFY(!home->noSelectionLabel()->isVisible());
        QCOMPARE(home->headerName()->text(), QString("Frankfurt"));
        QCOMPARE(home->headerName()->font().pixelSize(), 18);
        // The name is drawn at pixel size 18 and in bold.
        QCOMPARE(home->headerName()->font().weight(), QFont::Bold);
        QCOMPARE(home->headerCountry()->text(), QString("Germany"));
        QCOMPARE(home->headerCountry()->palette().color(QPalette::WindowText), argb(0xFF616161));
        QCOMPARE(home->headerIp()->text(), QString("198.51.100.11"));
        CountryFlag *flag = home->headerFlag();
        QCOMPARE(flag->size(), QSize(50, 35));
        QVERIFY(flag->hasPicture());
        QCOMPARE(home->statusIcon()->iconSize(), 30.0);
        // The header is 16 inside the right panel's 24.
        QCOMPARE(home->header()->mapTo(home, QPoint()), QPoint(250 + 24, 24));
        // The connect button stays 220 wide.
        QCOMPARE(home->connectButton()->width(), 220);
    }

    // A name from the service of any length stays inside the header.
    void aLongNameStaysInTheHeader()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("long.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Eight copies with the last space trimmed make a name far wider than the header.
        const QString name = QString("A server with a rather long name ").repeated(8).trimmed();
        file.write(QStringLiteral(
                       R"({"users": [{"username": "demo", "password": "brightfern-demo"}], "servers": [)"
                       R"({"name": "%1", "main_ip": "192.0.2.1", "main_domain": "long.vpn.brightfern.test",)"
                       R"( "country_code": "de", "city_string": "Berlin", "country_string": "Germany"}]})")
                       .arg(name)
                       .toUtf8());
        file.close();
        AppHarness harness(withServers(file.fileName()));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QCOMPARE(home->headerName()->text(), name);
        QVERIFY(pumpFrames());
        QCOMPARE(home->width(), 800);
        // The header's right edge stays at 800 - 24, and the status icon ends at least 16 inside
        // it.
        QCOMPARE(home->header()->mapTo(home, QPoint(home->header()->width(), 0)).x(), 800 - 24);
        QVERIFY(home->statusIcon()->mapTo(home, QPoint(home->statusIcon()->width(), 0)).x() <= 800 - 24 - 16);
        // It wraps, so all of it is shown.
        QLabel *label = home->headerName();
        // The name ends no further right than where the status icon begins.
        QVERIFY(label->mapTo(home, QPoint(label->width(), 0)).x() <=
                home->statusIcon()->mapTo(home, QPoint()).x());
        // The name is at least two lines tall, so it wraps rather than being cut.
        QVERIFY(label->height() >= 2 * QFontMetrics(label->font()).lineSpacing());
        // The label gets exactly the height that wrapping needs at its width.
        QCOMPARE(label->height(), label->heightForWidth(label->width()));
        QCOMPARE(home->connectButton()->width(), 220);
    }

    // The scroll bar lies over the rows: with a list long enough to scroll,
    // every row keeps the panel's full 250 of width, its divider included.
    void rowsKeepTheirWidthWhileTheListScrolls()
    {
        QTemporaryDir dir;
        // Twenty servers are enough to make the list scroll at this window size.
        AppHarness harness(withServers(writeServers(dir, 20)));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QListView *list = home->serverListView();
        QTRY_COMPARE(home->serverListModel()->rowCount(), 20);
        QVERIFY(pumpFrames());
        // The overlay bar is found by its object name.
        auto *bar = list->findChild<QScrollBar *>("overlayScrollBar");
        QVERIFY(bar && bar->isVisible());
        // A maximum above 0 means the list can scroll.
        QVERIFY(bar->maximum() > 0);
        // The bar's right edge is at 249, the last pixel of the 250-wide list, so it lies over the
        // rows.
        QCOMPARE(bar->geometry().right(), 249);
        QCOMPARE(list->width(), 250);
        // The viewport and the rows keep the full 250 width; the bar takes none of it.
        QCOMPARE(list->viewport()->width(), 250);
        const QRect row = list->visualRect(home->serverListModel()->index(1));
        QCOMPARE(row.width(), 250);
        // The divider under the row ends 16 before the panel's edge, under the bar.
        const QImage image = list->viewport()->grab().toImage();
        // The divider is drawn right below the tile, kTileHeight down from the row's top.
        const int dividerY = row.top() + ServerTileDelegate::kTileHeight;
        // The divider covers x = 233 but not x = 235, so it ends about 16 before the panel's edge.
        QVERIFY(isColour(image, 250 - 17, dividerY, 0xFFE0E0E0));
        QVERIFY(!isColour(image, 250 - 15, dividerY, 0xFFE0E0E0));
    }

    // The 8 of padding above the first row and below the last are part of
    // what scrolls: at the top the first (selected) tile starts 8 down, and
    // 8 of scrolling takes the padding away; at the end the last tile stops
    // 8 above the list's bottom.
    void thePaddingScrollsWithTheRows()
    {
        QTemporaryDir dir;
        AppHarness harness(withServers(writeServers(dir, 20)));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QListView *list = home->serverListView();
        QTRY_COMPARE(home->serverListModel()->rowCount(), 20);
        // Waits until the first row, which is restored because nothing was saved, is marked.
        QTRY_COMPARE(rowsMarked(home).value(0), true);
        QVERIFY(pumpFrames());
        const QRgb selected = 0xFFE3F2FD;
        QImage image = list->viewport()->grab().toImage();
        // y = 4 is in the top padding and is not blue; y = 12 is inside the first tile, which
        // starts at 8.
        QVERIFY(!isColour(image, 4, 4, selected));
        QVERIFY(isColour(image, 4, 12, selected));

        // Scrolling by 8 takes the padding away, so the blue tile reaches y = 1.
        list->verticalScrollBar()->setValue(8);
        QVERIFY(pumpFrames());
        image = list->viewport()->grab().toImage();
        QVERIFY(isColour(image, 4, 1, selected));

        // Selects the last row so that it is blue, then scrolls to the end.
        tapRow(home, 19);
        QTRY_COMPARE(rowsMarked(home).value(19), true);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QVERIFY(pumpFrames());
        image = list->viewport()->grab().toImage();
        const int bottom = list->viewport()->height();
        // 12 above the bottom is still the blue tile; 4 above it is padding, so the tile stops 8
        // above the bottom.
        QVERIFY(isColour(image, 4, bottom - 12, selected));
        QVERIFY(!isColour(image, 4, bottom - 4, selected));
    }

    // A long name or country wraps in its row, which grows to show it all,
    // instead of being cut short.
    void aLongNameOrCountryWrapsInItsRow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("country");
        QTest::newRow("name") << QString("A server with a rather long name in Frankfurt am Main")
                              << "Germany";
        QTest::newRow("country") << "Frankfurt" << QString("Federal Republic of Germany, Hesse, Rhein-Main");
    }
    void aLongNameOrCountryWrapsInItsRow()
    {
        QFETCH(QString, name);
        QFETCH(QString, country);
        QTemporaryDir dir;
        AppHarness harness(withServers(writeServers(dir, 3, name, country)));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QListView *list = home->serverListView();
        QTRY_COMPARE(home->serverListModel()->rowCount(), 3);
        QVERIFY(pumpFrames());
        const QRect longRow = list->visualRect(home->serverListModel()->index(0));
        const QRect shortRow = list->visualRect(home->serverListModel()->index(1));
        // A row that fits on one line is exactly the tile plus the separator.
        QCOMPARE(shortRow.height(), ServerTileDelegate::kTileHeight + ServerTileDelegate::kSeparatorHeight);
        // Taller by at least one more line of its text.
        QVERIFY2(longRow.height() - ServerTileDelegate::kListPadding >= shortRow.height() + 14,
                 qPrintable(QString::number(longRow.height())));
        // The text's ink spreads over more than one line's height.
        const QImage image = list->viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        int firstInk = -1;
        int lastInk = -1;
        // Scans every pixel row of the long row within the columns 62 to 225.
        for (int y = longRow.top(); y < longRow.bottom(); ++y) {
            for (int x = 62; x < 226; ++x) {
                const QColor c(image.pixel(qRound(x * ratio), qRound(y * ratio)));
                // Ink means a greyish pixel with red below 200 and red close to blue. The selected
                // background has red 227, so it never counts.
                if (c.red() < 200 && qAbs(c.red() - c.blue()) < 20) {
                    if (firstInk < 0)
                        firstInk = y;
                    lastInk = y;
                    // One ink pixel is enough to mark a pixel row, so the scan moves on to the
                    // next row.
                    break;
                }
            }
        }
        // Ink spread over more than 40 pixels means the text takes more than one line.
        QVERIFY2(lastInk - firstInk > 40, qPrintable(QString("%1..%2").arg(firstInk).arg(lastInk)));
    }

    // Label, accessibility label, colour and action by the status of the build.
    void theConnectButton_data()
    {
        QTest::addColumn<QString>("word");  // the host's status word; empty: none sent
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<quint32>("icon");
        QTest::addColumn<QString>("action");  // the host's call, or the message bar
        // Blue is the colour for disconnected and for every status that has no colour of its own.
        const quint32 blue = 0xFF009FE3;
        QTest::newRow("connected") << "connected" << true << "DISCONNECT"
                                   << "Disconnect from VPN" << 0xFF4CAF50u
                                   << quint32(MaterialIcons::checkCircleOutline) << "stopVpn";
        QTest::newRow("disconnected, selected")
            << "disconnected" << true << "CONNECT"
            << "Connect to VPN" << blue << quint32(MaterialIcons::powerOff) << "startVpn";
        QTest::newRow("disconnected, none selected")
            << "" << false << "CONNECT"
            << "Connect to VPN" << blue << quint32(MaterialIcons::powerOff) << "Please select a server first";
        QTest::newRow("connecting") << "connecting" << true << "CONNECT"
                                    << "Connect to VPN" << 0xFFFF9800u << quint32(MaterialIcons::sync)
                                    << "stopVpn";
        QTest::newRow("disconnecting")
            << "disconnecting" << true << "CONNECT"
            << "Connect to VPN" << 0xFFF44336u << quint32(MaterialIcons::syncDisabled) << "stopVpn";
        // These four words look like disconnected (CONNECT, power-off, blue), yet a press sends
        // stopVpn. Only "disconnected" leads to startVpn.
        for (const char *word : {"reasserting", "invalid", "error", "unknown"})
            QTest::newRow(word) << word << true << "CONNECT"
                                << "Connect to VPN" << blue << quint32(MaterialIcons::powerOff) << "stopVpn";
    }

    void theConnectButton()
    {
        QFETCH(QString, word);
        QFETCH(bool, selected);
        QFETCH(QString, label);
        QFETCH(QString, accessibleName);
        QFETCH(quint32, colour);
        QFETCH(quint32, icon);
        QFETCH(QString, action);

        QTemporaryDir dir;
        // For the row without a selection an empty server list replaces the fixture, so nothing
        // can be selected.
        QString data = SCREENS_FIXTURES "/home_servers.json";
        if (!selected) {
            data = dir.filePath("empty.json");
            QFile file(data);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed when file goes out of scope at the end of this block, before the
            // harness reads it.
            file.write(R"({"users": [{"username": "demo", "password": "brightfern-demo"}], "servers": []})");
        }
        AppHarness harness(withServers(data));
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        // An empty word sends nothing, so the status stays the initial disconnected.
        if (!word.isEmpty()) {
            QVERIFY(harness.vpnHost().sendStatus(EncodableValue(word.toStdString())));
            // Waits until the state holds the word, then pumps a frame so the button is rebuilt
            // for it.
            QTRY_COMPARE(QString::fromLatin1(vpnStatusName(vpnState(harness).vpnStatus)), word);
            QVERIFY(pumpFrames());
        }

        ElevatedButton *button = home->connectButton();
        QCOMPARE(button->text(), label);
        QCOMPARE(button->accessibleName(), accessibleName);
        QCOMPARE(button->currentBackgroundColor(), argb(colour));
        QCOMPARE(button->currentForegroundColor(), argb(0xFFFFFFFF));
        // The button stays enabled in every status, including while connecting and disconnecting.
        QVERIFY(button->isEnabled());
        const ButtonStyle style = button->effectiveStyle();
        // 16 of vertical padding, a corner radius of 6 and an 18 bold (weight 700) label.
        QCOMPARE(*style.padding, QMarginsF(0, 16, 0, 16));
        QCOMPARE(*style.cornerRadius, 6.0);
        QCOMPARE(*style.textStyle.fontSize, 18.0);
        QCOMPARE(*style.textStyle.fontWeight, 700);
        // The status icon takes the same colour as the button.
        QCOMPARE(home->statusIcon()->codePoint(), icon);
        QCOMPARE(home->statusIcon()->color(), argb(colour));

        tap(button);
        // For the row without a selection the press shows the message bar and the host gets no
        // call.
        if (action.startsWith("Please")) {
            QTRY_COMPARE(harness.snackBars(), QStringList{action});
            QVERIFY(pumpFrames());
            QVERIFY(harness.vpnHost().calls.empty());
            return;
        }
        QTRY_COMPARE(harness.vpnHost().calls.size(), size_t(1));
        QCOMPARE(QString::fromStdString(harness.vpnHost().calls[0].method), action);
        // A start sends the selected server's main domain and adds its connecting line to the log.
        if (action == "startVpn") {
            const EncodableMap &arguments = harness.vpnHost().calls[0].arguments.as<EncodableMap>();
            QCOMPARE(arguments.find("server")->as<std::string>(), std::string("de1.vpn.brightfern.test"));
            QTRY_COMPARE(vpnState(harness).vpnLog, QString("\nConnecting to Frankfurt (198.51.100.11)"));
        }
        // A call to the host shows no message bar.
        QCOMPARE(harness.snackBars(), QStringList());
    }

    // The button acts on the status of the last build, so two presses before
    // the host reports anything send two starts.
    void twoPressesBeforeAStatusSendTwoStarts()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        tap(home->connectButton());
        tap(home->connectButton());
        // Each press sends its own startVpn, because no status has arrived in between to change
        // what the button does.
        QTRY_COMPARE(harness.vpnHost().calls.size(), size_t(2));
        QCOMPARE(harness.vpnHost().calls[1].method, std::string("startVpn"));
    }

    void copyLogsCopiesTheRealLog()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        // The placeholder text appears only while the log is empty.
        QCOMPARE(home->logView()->toPlainText(), QString("No logs available"));
        QCOMPARE(home->copyLogsButton()->text(), QString("Copy Logs"));
        QCOMPARE(home->copyLogsButton()->iconCodePoint(),
                 std::optional<uint32_t>(MaterialIcons::contentCopy));

        // An empty log copies an empty text, not the placeholder, and still says so.
        awaitTask(Clipboard::setData({"something else"}));
        tap(home->copyLogsButton());
        QCOMPARE(harness.snackBars(), QStringList{"Logs copied to clipboard"});
        const std::optional<ClipboardData> empty = awaitTask(Clipboard::getData());
        // Either no clipboard data or an empty text counts as the empty log.
        QCOMPARE(empty ? empty->text : QString(), QString());

        QVERIFY(harness.vpnHost().sendLog(EncodableValue("first line")));
        QVERIFY(harness.vpnHost().sendLog(EncodableValue("second line")));
        // Each line is added after a line break, which makes the log start with "\n".
        QTRY_COMPARE(home->logView()->toPlainText(), QString("\nfirst line\nsecond line"));
        tap(home->copyLogsButton());
        QCOMPARE(awaitTask(Clipboard::getData())->text, QString("\nfirst line\nsecond line"));
        // The second bar waits for the first.
        QCOMPARE(harness.messenger()->waitingSnackBarCount(), 1);
    }

    void theLogScrollsToItsEndAfterANewLine()
    {
        AppHarness harness(withServers());
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY2(harness.signInAsDemoUser(), qPrintable(harness.errorString()));
        HomeScreen *home = harness.homeScreen();
        QScrollBar *bar = home->logView()->verticalScrollBar();
        // Sixty lines are enough to make the log view scroll.
        for (int i = 1; i <= 60; ++i)
            QVERIFY(harness.vpnHost().sendLog(EncodableValue("line " + std::to_string(i))));
        QTRY_VERIFY(home->logView()->toPlainText().endsWith("line 60"));
        QTRY_VERIFY(bar->maximum() > 0);
        // Once the lines are in, the view sits at its end.
        QTRY_COMPARE(bar->value(), bar->maximum());

        // The reader scrolls up; the next line brings the end back.
        bar->setValue(0);
        // A new line scrolls the view back to the end even after the reader has scrolled up.
        QVERIFY(harness.vpnHost().sendLog(EncodableValue("line 61")));
        QTRY_VERIFY(home->logView()->toPlainText().endsWith("line 61"));
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The view shows the state's log exactly, with no placeholder.
        QCOMPARE(home->logView()->toPlainText(), vpnState(harness).vpnLog);
    }
};

// QTEST_MAIN runs each private slot in turn, including every data row.
QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
