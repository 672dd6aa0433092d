// The clipboard round trip on the offscreen platform.

#include "async_testing/await_task.h"
#include "toolkit/async.h"
#include "toolkit/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

class TestClipboard : public QObject {
    Q_OBJECT

private slots:
    // The rows cover multi-line text, an empty string, and non-ASCII text.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("log") << QString("\nConnecting to Alpha (10.0.0.1)\nconnected");
        QTest::newRow("empty") << QString();
        QTest::newRow("unicode") << QString("Zürich ☺");
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        // Different text is set first, so the compare below proves that setData wrote this row's
        // text and did not just leave old text in place.
        QGuiApplication::clipboard()->setText("something else");
        awaitTask(Clipboard::setData(ClipboardData{text}));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        // getData with no format reads plain text, wrapped in std::optional.
        std::optional<ClipboardData> read = awaitTask(Clipboard::getData());
        if (text.isEmpty()) {
            // An empty text may read back as no text at all.
            QVERIFY(!read || read->text.isEmpty());
        } else {
            QVERIFY(read);
            QCOMPARE(read->text, text);
        }
    }

    void otherFormatsGiveNothing()
    {
        awaitTask(Clipboard::setData(ClipboardData{"x"}));
        // Asking for a format other than plain text gives an empty optional, even though text is
        // on the clipboard.
        QVERIFY(!awaitTask(Clipboard::getData("image/png")));
    }
};

QTEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
