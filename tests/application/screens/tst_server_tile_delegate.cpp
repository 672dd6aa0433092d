// The list's row heights: measured through the server list model (kept per
// server, one-line texts not laid out) they equal those of the full layout of
// the same texts, for texts of every length around the row's width.

#include "screens/server_list_model.h"
#include "screens/server_tile_delegate.h"

#include <QApplication>
#include <QJsonObject>
#include <QListView>
#include <QStandardItemModel>
#include <QtTest>

class TestServerTileDelegate : public QObject {
    Q_OBJECT
private slots:
    void rowHeightsEqualTheFullLayout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("country");
        QTest::newRow("short") << "Frankfurt"
                               << "Germany";
        QTest::newRow("a line break in the name") << "Frank\nfurt"
                                                  << "Germany";
        QTest::newRow("a line separator in the country")
            << "Frankfurt" << QString("Ger") + QChar::LineSeparator + "many";
        QTest::newRow("non-Latin") << "東京 サーバー"
                                   << "日本";
        QTest::newRow("kerning pairs") << "AVAVAVAVAVAVAVAVAVAV"
                                       << "WAVY TOWN";
        // Every length from well inside one line to three lines, so one of
        // them just fills the line.
        for (int length = 10; length <= 60; ++length) {
            QTest::addRow("name of %d", length)
                << QString("Wien Wagram ").repeated(6).left(length) << "Austria";
            QTest::addRow("country of %d", length)
                << "Wien" << QString("Republic of Austria ").repeated(3).left(length);
        }
    }
    void rowHeightsEqualTheFullLayout()
    {
        QFETCH(QString, name);
        QFETCH(QString, country);
        // The first row carries the list's top padding, the last its bottom.
        ServerList::Items items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(VpnServer::fromJson(QJsonObject{{"name", name},
                                                            {"main_ip", "192.0.2.1"},
                                                            {"main_domain", "s.vpn.brightfern.test"},
                                                            {"country_code", "at"},
                                                            {"city_string", "Wien"},
                                                            {"country_string", country}}));
        }
        const ServerList list(items);
        ServerListModel servers;
        servers.update(list, QString());
        servers.setSelectedServer(list[1]);
        QStandardItemModel plain(3, 1);
        for (int row = 0; row < 3; ++row) {
            plain.setData(plain.index(row, 0), name, Qt::DisplayRole);
            plain.setData(plain.index(row, 0), country, ServerListModel::CountryStringRole);
            plain.setData(plain.index(row, 0), row == 1, ServerListModel::SelectedRole);
        }
        QListView view;
        auto *delegate = new ServerTileDelegate(&view);
        view.setItemDelegate(delegate);
        view.resize(250, 600);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        for (int pass = 0; pass < 2; ++pass) {  // measured, then kept
            for (int row = 0; row < 3; ++row) {
                QCOMPARE(delegate->sizeHint(option, servers.index(row)),
                         delegate->sizeHint(option, plain.index(row, 0)));
            }
        }
    }
};

QTEST_MAIN(TestServerTileDelegate)
#include "tst_server_tile_delegate.moc"
