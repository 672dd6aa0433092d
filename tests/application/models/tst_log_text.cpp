// The log's text as a value: appending to the newest value extends the shared
// buffer, appending to an older one copies, and every value keeps reading as
// the whole text it was made with.

#include "models/log_text.h"

#include <QtTest>

#include <vector>

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    // Each step appends a part to an earlier value (0: the empty log) and
    // makes the next value. `buffers` groups the values that share a buffer
    // (0: none, the empty log); values of different groups share nothing.
    void appending_data()
    {
        QTest::addColumn<QList<int>>("from");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("buffers");
        QTest::newRow("the newest extended, line after line")
            << QList<int>{0, 1, 2} << QStringList{"\nA", "\nB", "\nC"}
            << QStringList{"", "\nA", "\nA\nB", "\nA\nB\nC"} << QList<int>{0, 1, 1, 1};
        QTest::newRow("an older value extended copies; the newest goes on in place")
            << QList<int>{0, 1, 1, 3, 2} << QStringList{"\nA", "\nB", "\nX", "\nY", "\nC"}
            << QStringList{"", "\nA", "\nA\nB", "\nA\nX", "\nA\nX\nY", "\nA\nB\nC"}
            << QList<int>{0, 1, 1, 2, 2, 1};
        QTest::newRow("one value extended twice alike gives two texts")
            << QList<int>{0, 1, 1} << QStringList{"\nA", "\nB", "\nB"}
            << QStringList{"", "\nA", "\nA\nB", "\nA\nB"} << QList<int>{0, 1, 1, 2};
        QTest::newRow("an empty part adds nothing and copies nothing")
            << QList<int>{0, 1, 2, 1} << QStringList{"\nA", "", "\nB", "\nC"}
            << QStringList{"", "\nA", "\nA", "\nA\nB", "\nA\nC"} << QList<int>{0, 1, 1, 1, 2};
        QTest::newRow("the empty log extended twice") << QList<int>{0, 0} << QStringList{"\n", "\nZ"}
                                                      << QStringList{"", "\n", "\nZ"} << QList<int>{0, 1, 2};
    }
    void appending()
    {
        QFETCH(QList<int>, from);
        QFETCH(QStringList, parts);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, buffers);
        std::vector<LogText> values(1);
        for (qsizetype i = 0; i < from.size(); ++i)
            values.push_back(values[size_t(from[i])].appended({parts[i]}));
        for (size_t i = 0; i < values.size(); ++i) {
            QCOMPARE(values[i].toString(), texts[qsizetype(i)]);
            QCOMPARE(values[i].view(), QStringView(texts[qsizetype(i)]));
            QCOMPARE(values[i].size(), texts[qsizetype(i)].size());
            QCOMPARE(values[i], texts[qsizetype(i)]);
            for (size_t j = 0; j < values.size(); ++j) {
                const bool together =
                    buffers[qsizetype(i)] != 0 && buffers[qsizetype(i)] == buffers[qsizetype(j)];
                QVERIFY2(values[i].sharesBufferWith(values[j]) == together,
                         qPrintable(QString("values %1 and %2").arg(i).arg(j)));
            }
        }
    }

    // Appends of several parts at once, to a value made from text, and enough
    // of them that the buffer moves: every value still reads its own text.
    void longLogsKeepEveryValueWhole()
    {
        std::vector<LogText> kept{LogText(u"start")};
        QString expected = "start";
        std::vector<QString> texts{expected};
        LogText log = kept.front();
        for (int i = 0; i < 20000; ++i) {
            const QString number = QString::number(i);
            log = log.appended({u"\nline ", number, u" of the log"});
            expected += "\nline " + number + " of the log";
            if (i % 2500 == 0) {
                kept.push_back(log);
                texts.push_back(expected);
            }
        }
        QCOMPARE(QString(log), expected);
        QVERIFY(log.sharesBufferWith(kept.front()));
        for (size_t i = 0; i < kept.size(); ++i)
            QCOMPARE(kept[i], texts[i]);
        QVERIFY(LogText().isEmpty());
        QCOMPARE(LogText().toString(), QString());
        QVERIFY(LogText(u"") == LogText());
    }
};

QTEST_APPLESS_MAIN(TestLogText)
#include "tst_log_text.moc"
