#pragma once
// The home screen, the page of "/home": a searchable server list on the left;
// on the right the selected server with the status icon, the connect button
// coloured by the VPN status, and the running log with a copy button. The
// server and VPN data live in their state holders; the screen keeps only the
// search text.

#include "managers/vpn_status.h"
#include "models/VpnServer.h"
#include "models/log_text.h"
#include "toolkit/provider_scope.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class ColoredBox;
class CountryFlag;
class ElevatedButton;
class LogView;
class MaterialIcon;
class MaterialTextField;
class QLabel;
class QListView;
class QStackedLayout;
class ServerListModel;
class ServerListView;
class TextButton;
class VPNManagerNotifier;

class HomeScreen : public ConsumerWidget {
    Q_OBJECT
public:
    explicit HomeScreen(QWidget *parent = nullptr);
    ~HomeScreen() override;

    static uint32_t _getStatusIcon(VpnStatus status);
    QColor _getStatusColor(VpnStatus status) const;

    // The parts, for tests and screenshots.
    MaterialTextField *searchField() const { return searchField_; }
    QListView *serverListView() const;
    ServerListModel *serverListModel() const { return model_; }
    QLabel *noServersLabel() const { return noServersLabel_; }
    QWidget *header() const;
    CountryFlag *headerFlag() const;
    QLabel *headerName() const { return headerName_; }
    QLabel *headerCountry() const { return headerCountry_; }
    QLabel *headerIp() const { return headerIp_; }
    QLabel *noSelectionLabel() const { return noSelectionLabel_; }
    MaterialIcon *statusIcon() const { return statusIcon_; }
    ElevatedButton *connectButton() const { return connectButton_; }
    TextButton *copyLogsButton() const { return copyButton_; }
    LogView *logView() const { return logView_; }
    QString searchQuery() const { return searchQuery_; }

protected:
    void build(WidgetRef &ref) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void searchChanged(const QString &text);
    void serverTapped(int row);
    void connectPressed();
    void _copyLogs(const QString &log);
    void _scrollToBottom();
    void showSelectedServer(const std::shared_ptr<const VpnServer> &server);

    QString searchQuery_;  // always lower-cased

    // What the last build took; the handlers act on these.
    VpnStatus builtStatus_ = VpnStatus::disconnected;
    LogText builtLog_;
    std::shared_ptr<const VpnServer> builtSelected_;
    VPNManagerNotifier *vpnNotifier_ = nullptr;
    std::shared_ptr<const VpnServer> shownInHeader_;
    bool headerBuilt_ = false;
    QColor styledButtonColor_;  // invalid until the first build styles the button

    MaterialTextField *searchField_;
    ServerListModel *model_;
    ServerListView *listView_;
    QLabel *noServersLabel_;
    QStackedLayout *listStack_;
    ColoredBox *header_;
    QWidget *headerServer_;
    QPointer<CountryFlag> headerFlag_;
    QLabel *headerName_;
    QLabel *headerCountry_;
    QLabel *headerIp_;
    QLabel *noSelectionLabel_;
    MaterialIcon *statusIcon_;
    ElevatedButton *connectButton_;
    TextButton *copyButton_;
    LogView *logView_;
};
