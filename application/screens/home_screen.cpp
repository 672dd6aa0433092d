/*
 * Creates the home screen's widgets once in the constructor; build then pushes the server list,
 * selection, VPN status and log into them. build reads the two holders with watch, and
 * searchChanged asks for it through markNeedsBuild. build also records the status, log, selected
 * server and VPN notifier it used, and the click handlers act on those recorded values instead of
 * reading the holders again. The header and the button style change only when their input differs
 * from what they last showed. After each build, the log is scrolled to its end.
 */
#include "screens/home_screen.h"

#include "material/country_flag.h"
#include "material/divider.h"
#include "material/elevated_button.h"
#include "material/material_icon.h"
#include "material/text_button.h"
#include "material/text_field.h"
#include "material/theme_data.h"
#include "providers/server_list_provider.h"
#include "providers/vpn_manager_provider.h"
#include "screens/log_view.h"
#include "screens/server_list_model.h"
#include "screens/server_list_view.h"
#include "screens/server_tile_delegate.h"
#include "toolkit/async.h"
#include "toolkit/binding.h"
#include "toolkit/clipboard.h"
#include "toolkit/scaffold_messenger.h"
#include "widgets/overlay_scroll_bar.h"
#include "widgets/colored_box.h"
#include "widgets/thin_scroll_bars.h"
#include "window_manager/window_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Reads the value as 0xAARRGGBB, so the top byte is the alpha.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Opaque ARGB colours for the panels, the header, borders and secondary text.
constexpr quint32 kGrey50 = 0xFFFAFAFA;
constexpr quint32 kGrey100 = 0xFFF5F5F5;
constexpr quint32 kGrey200 = 0xFFEEEEEE;
constexpr quint32 kGrey400 = 0xFFBDBDBD;
constexpr quint32 kGrey600 = 0xFF757575;
constexpr quint32 kGrey700 = 0xFF616161;

// Makes a plain-text label with a pixel font size rounded to whole pixels and a bold or normal
// weight; without a color it keeps the inherited palette.
QLabel *label(const QString &text, qreal size, std::optional<quint32> color, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // server names and log text are never markup
    QFont font = label->font();
    font.setPixelSize(qRound(size));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setFont(font);
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, argb(*color));
        label->setPalette(palette);
    }
    return label;
}

}  // namespace

HomeScreen::HomeScreen(QWidget *parent)
    : ConsumerWidget(parent)
{
    // Set on the screen, the style sheet cascades to every child, including both lists.
    setStyleSheet(thinScrollBarsStyleSheet());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Left: the search box over the server list.
    auto *left = new ColoredBox(argb(kGrey100), this);
    // Fixed width, so the right panel's stretch factor of 1 gives it all the remaining width.
    left->setFixedWidth(250);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    InputDecoration search;
    search.hintText = QStringLiteral("Search servers...");
    search.hintColor = argb(kGrey600);
    search.prefixIcon = MaterialIcons::search;
    search.border = OutlineInputBorder{6, 4, argb(kGrey400), 1};
    searchField_ = new MaterialTextField(search, left);
    auto *searchPadding = new QVBoxLayout;
    searchPadding->setContentsMargins(8, 8, 8, 8);
    searchPadding->addWidget(searchField_);
    leftColumn->addLayout(searchPadding);

    auto *listArea = new QWidget(left);
    // The stack shows either the list or the "No servers found" label; build picks one by the
    // model's row count.
    listStack_ = new QStackedLayout(listArea);
    // The model belongs to the screen rather than the list area and stays empty until the first
    // build fills it.
    model_ = new ServerListModel(this);
    listView_ = new ServerListView(listArea);
    listView_->setModel(model_);
    listView_->setItemDelegate(new ServerTileDelegate(listView_));
    // Rows are painted only when visible. Their heights differ (a long name
    // wraps; the list's padding belongs to the first and last rows) and
    // follow the list's width.
    listView_->setResizeMode(QListView::Adjust);
    // No view selection: the selected server comes from the server-list holder and reaches the
    // model in build.
    listView_->setSelectionMode(QAbstractItemView::NoSelection);
    listView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView_->setFrameShape(QFrame::NoFrame);
    listView_->setMouseTracking(true);
    // With a transparent list and viewport, the panel's grey shows through the rows.
    listView_->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    listView_->viewport()->setAutoFillBackground(false);
    // The scroll bar lies over the rows, which keep the panel's full width.
    new OverlayScrollBar(listView_);
    noServersLabel_ = label(QStringLiteral("No servers found"), 16, kGrey600, false, listArea);
    noServersLabel_->setAlignment(Qt::AlignCenter);
    listStack_->addWidget(listView_);
    listStack_->addWidget(noServersLabel_);
    // Stretch 1 gives the list area all the height below the search box.
    leftColumn->addWidget(listArea, 1);
    row->addWidget(left);

    // Right: header, connect button, log.
    auto *right = new ColoredBox(argb(kGrey50), this);
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(24, 24, 24, 24);
    rightColumn->setSpacing(0);

    header_ = new ColoredBox(argb(kGrey200), right);
    auto *headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(0);
    // Holds the flag, name, country and IP; it shares the header row with noSelectionLabel_, and
    // showSelectedServer shows one of the two.
    headerServer_ = new QWidget(header_);
    auto *serverRow = new QHBoxLayout(headerServer_);
    serverRow->setContentsMargins(0, 0, 0, 0);
    serverRow->setSpacing(0);
    serverRow->addSpacing(16);  // after the flag, which is inserted in front
    auto *info = new QVBoxLayout;
    info->setSpacing(0);
    headerName_ = label(QString(), 18, std::nullopt, true, headerServer_);
    headerCountry_ = label(QString(), 14, kGrey700, false, headerServer_);
    headerIp_ = label(QString(), 14, kGrey700, false, headerServer_);
    // Texts from the service wrap in the room they get and never widen the panel.
    for (QLabel *text : {headerName_, headerCountry_, headerIp_}) {
        text->setWordWrap(true);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    info->addWidget(headerName_);
    info->addSpacing(4);
    info->addWidget(headerCountry_);
    info->addSpacing(4);
    info->addWidget(headerIp_);
    serverRow->addLayout(info, 1);
    noSelectionLabel_ =
        label(QStringLiteral("Please select a server from the list"), 16, kGrey600, false, header_);
    noSelectionLabel_->setWordWrap(true);
    // Starts as the power-off icon in the theme's primary colour, which is what a disconnected
    // status maps to, before the first build.
    statusIcon_ = new MaterialIcon(MaterialIcons::powerOff, 30, Theme::of().primaryColor, header_);
    headerRow->addWidget(headerServer_, 1);
    headerRow->addWidget(noSelectionLabel_, 1);
    headerRow->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    // Hidden until showSelectedServer gets a server; the no-selection label shows meanwhile.
    headerServer_->hide();
    rightColumn->addWidget(header_);
    rightColumn->addSpacing(30);

    connectButton_ = new ElevatedButton(QStringLiteral("CONNECT"), right);
    connectButton_->setFixedWidth(220);
    rightColumn->addWidget(connectButton_, 0, Qt::AlignHCenter);
    rightColumn->addSpacing(30);

    auto *logPanel = new ColoredBox(argb(0xFFFFFFFF), right);
    auto *logColumn = new QVBoxLayout(logPanel);
    logColumn->setContentsMargins(0, 0, 0, 0);
    logColumn->setSpacing(0);
    auto *logBar = new ColoredBox(argb(kGrey200), logPanel);
    auto *logBarRow = new QHBoxLayout(logBar);
    logBarRow->setContentsMargins(12, 8, 12, 8);
    logBarRow->addWidget(label(QStringLiteral("Logs"), 16, std::nullopt, true, logBar), 0, Qt::AlignVCenter);
    logBarRow->addStretch(1);
    copyButton_ = new TextButton(MaterialIcons::contentCopy, QStringLiteral("Copy Logs"), logBar);
    logBarRow->addWidget(copyButton_, 0, Qt::AlignVCenter);
    logColumn->addWidget(logBar);
    logColumn->addWidget(new Divider(1, 1, 0, 0, argb(kGrey400), logPanel));
    // The placeholder shows while the log is empty.
    logView_ = new LogView(QStringLiteral("No logs available"), logPanel);
    new OverlayScrollBar(logView_);
    logColumn->addWidget(logView_, 1);
    rightColumn->addWidget(logPanel, 1);
    row->addWidget(right, 1);

    // Each keystroke stores the lower-cased query and asks for a rebuild, which hands it to the
    // model.
    connect(searchField_->lineEdit(), &QLineEdit::textChanged, this, &HomeScreen::searchChanged);
    connect(listView_, &QListView::clicked, this,
            [this](const QModelIndex &index) { serverTapped(index.row()); });
    connect(connectButton_, &QAbstractButton::clicked, this, &HomeScreen::connectPressed);
    // Copies the log as of the last build, not as of the click.
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { _copyLogs(builtLog_.toString()); });

    // The normal title bar and the home screen's size; neither is waited for.
    startWithoutWaiting(windowManager.setTitleBarStyle(TitleBarStyle::normal, true));
    startWithoutWaiting(windowManager.setSize(QSizeF(800, 600), false));
}

HomeScreen::~HomeScreen() = default;

QListView *HomeScreen::serverListView() const
{
    return listView_;
}

QWidget *HomeScreen::header() const
{
    return header_;
}

CountryFlag *HomeScreen::headerFlag() const
{
    return headerFlag_.data();
}

// Maps a status to a Material icon code point; disconnected and every status not listed get
// power-off.
uint32_t HomeScreen::_getStatusIcon(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connected:
        return MaterialIcons::checkCircleOutline;
    case VpnStatus::connecting:
        return MaterialIcons::sync;
    case VpnStatus::disconnecting:
        return MaterialIcons::syncDisabled;
    default:
        return MaterialIcons::powerOff;
    }
}

// Same cases as _getStatusIcon; the fallback is the theme's primary colour, so disconnected and
// error follow the theme.
QColor HomeScreen::_getStatusColor(VpnStatus status) const
{
    switch (status) {
    case VpnStatus::connected:
        return argb(0xFF4CAF50);
    case VpnStatus::connecting:
        return argb(0xFFFF9800);
    case VpnStatus::disconnecting:
        return argb(0xFFF44336);
    default:
        return Theme::of().primaryColor;
    }
}

void HomeScreen::build(WidgetRef &ref)
{
    // The VPN holder before the server-list holder: the VPN one subscribes to the
    // host's streams first.
    const VpnManagerState vpnState = ref.watch(vpnManagerProvider);
    // Read without watching and kept for connectPressed.
    VPNManagerNotifier &vpnNotifier = ref.read(vpnManagerProvider.notifier());
    const ServerListState serverState = ref.watch(serverListProvider);
    const std::shared_ptr<const VpnServer> selected = serverState.selectedServer;

    // Every build ends with the log scrolled to its end.
    QPointer<HomeScreen> self(this);
    // The QPointer skips the callback if the screen is deleted before the frame ends.
    WidgetsFlutterBinding::ensureInitialized()->addPostFrameCallback([self] {
        if (self)
            self->_scrollToBottom();
    });

    // The model gets the full list and the query; when no row is left, whether through the query
    // or an empty list, the stack shows the label.
    model_->update(serverState.serverList, searchQuery_);
    model_->setSelectedServer(selected);
    // The cast gives both branches the same QWidget pointer type.
    listStack_->setCurrentWidget(model_->rowCount() > 0 ? static_cast<QWidget *>(listView_)
                                                        : noServersLabel_);
    // This frame draws the first rows of a new search; the rest follow in batches.
    listView_->layOutNow();

    showSelectedServer(selected);
    statusIcon_->setCodePoint(_getStatusIcon(vpnState.vpnStatus));
    statusIcon_->setColor(_getStatusColor(vpnState.vpnStatus));

    // Restyled only when its colour changes: a new style lays out and paints
    // the button and its shadow again.
    const QColor buttonColor = _getStatusColor(vpnState.vpnStatus);
    if (buttonColor != styledButtonColor_) {
        ButtonStyle style;
        style.backgroundColor = buttonColor;
        style.padding = QMarginsF(0, 16, 0, 16);
        style.cornerRadius = 6;
        style.textStyle.fontSize = 18;
        style.textStyle.fontWeight = 700;
        connectButton_->setButtonStyle(style);
        // Remembered so a later build with the same colour skips restyling; because
        // styledButtonColor_ starts invalid, the first build always styles.
        styledButtonColor_ = buttonColor;
    }
    const bool connected = vpnState.vpnStatus == VpnStatus::connected;
    connectButton_->setText(connected ? QStringLiteral("DISCONNECT") : QStringLiteral("CONNECT"));
    connectButton_->setSemanticsLabel(connected ? QStringLiteral("Disconnect from VPN")
                                                : QStringLiteral("Connect to VPN"));

    // The view compares the log with what it shows and appends only the new part when the log has
    // grown.
    logView_->setLog(vpnState.vpnLog.view());

    // Recorded last, so the handlers act on exactly what this build displayed.
    builtStatus_ = vpnState.vpnStatus;
    builtLog_ = vpnState.vpnLog;
    builtSelected_ = selected;
    vpnNotifier_ = &vpnNotifier;
}

// After the first call, an identical pointer returns at once; headerBuilt_ makes the first call
// run even for a null server, so the label visibility gets set.
void HomeScreen::showSelectedServer(const std::shared_ptr<const VpnServer> &server)
{
    if (headerBuilt_ && server == shownInHeader_)
        return;
    headerBuilt_ = true;
    shownInHeader_ = server;
    noSelectionLabel_->setVisible(!server);
    headerServer_->setVisible(bool(server));
    if (!server)
        return;
    // The flag is rebuilt only when the country changes, and it goes in at index 0, before the
    // spacing the constructor added.
    if (!headerFlag_ || headerFlag_->countryCode() != server->countryCode()) {
        // Deleting through a null QPointer deletes nothing; the QPointer also goes null if the
        // flag was deleted some other way.
        delete headerFlag_.data();
        headerFlag_ = new CountryFlag(server->countryCode(), 35, 50, BoxFit::contain, headerServer_);
        static_cast<QHBoxLayout *>(headerServer_->layout())
            ->insertWidget(0, headerFlag_, 0, Qt::AlignVCenter);
    }
    headerName_->setText(server->name());
    headerCountry_->setText(server->countryString());
    headerIp_->setText(server->mainIp());
}

void HomeScreen::searchChanged(const QString &text)
{
    // Stored lower-cased; it takes effect at the next build.
    searchQuery_ = text.toLower();
    markNeedsBuild();
}

void HomeScreen::serverTapped(int row)
{
    // A row without a server does nothing.
    const std::shared_ptr<const VpnServer> server = model_->serverAt(row);
    if (!server)
        return;
    // The notifier as it is at tap time.
    ServerListNotifier &notifier = ref().read(serverListProvider.notifier());
    // Not awaited: selectServer replaces the selection before its save completes.
    startWithoutWaiting(notifier.selectServer(server));
}

void HomeScreen::connectPressed()
{
    // Before the first build there is no notifier to act on.
    if (!vpnNotifier_)
        return;
    // The label asks "connected?", the action "disconnected?": every other
    // status reads CONNECT and stops.
    if (builtStatus_ == VpnStatus::disconnected) {
        // Disconnected with a selected server starts it, and disconnected without one shows a
        // snack bar; connecting, connected, disconnecting or error all stop.
        if (builtSelected_)
            startWithoutWaiting(vpnNotifier_->startVPN(builtSelected_));
        else
            ScaffoldMessenger::of(context()).showSnackBar(
                SnackBar(QStringLiteral("Please select a server first")));
        return;
    }
    startWithoutWaiting(vpnNotifier_->stopVPN());
}

void HomeScreen::_copyLogs(const QString &log)
{
    // The bar does not wait for the clipboard.
    startWithoutWaiting(Clipboard::setData(ClipboardData{log}));
    // The snack bar can appear before the clipboard write finishes.
    ScaffoldMessenger::of(context()).showSnackBar(SnackBar(QStringLiteral("Logs copied to clipboard")));
}

// Called from build's post-frame callback, it queues one more, so the scroll waits a further frame
// after the new log.
void HomeScreen::_scrollToBottom()
{
    QPointer<LogView> view(logView_);
    WidgetsFlutterBinding::ensureInitialized()->addPostFrameCallback([view] {
        // Not laid out yet (or gone): nothing to scroll.
        if (view && view->isVisible())
            view->animateToEnd();
    });
}

void HomeScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Paints the theme's scaffold background behind the panels.
    painter.fillRect(rect(), Theme::of().scaffoldBackgroundColor);
}
