// A module is found beside the library that asks for it; a missing module or
// symbol is a clear error.

#include "async/module_loader.h"

#include <QtTest>

class TestModuleLoader : public QObject {
    Q_OBJECT

private slots:
    void findsTheModuleBesideTheAskingLibrary_data()
    {
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QByteArray>("symbol");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("error");
        QTest::newRow("the keychain's module")
            << QByteArray("libbf_secret_service.so") << QByteArray("bf_make_secret_service_keychain") << true
            << QString();
        QTest::newRow("no such module") << QByteArray("libbf_no_such_module.so") << QByteArray("anything")
                                        << false << QStringLiteral("libbf_no_such_module.so");
        QTest::newRow("no such symbol")
            << QByteArray("libbf_secret_service.so") << QByteArray("bf_no_such_symbol") << false
            << QStringLiteral("has no bf_no_such_symbol");
    }
    void findsTheModuleBesideTheAskingLibrary()
    {
        QFETCH(QByteArray, module);
        QFETCH(QByteArray, symbol);
        QFETCH(bool, found);
        QFETCH(QString, error);
        std::string why;
        // An address in libbf_async.so, which lies in the build's lib folder
        // with the modules.
        void *address = symbolOfModuleBeside(reinterpret_cast<const void *>(&symbolOfModuleBeside),
                                             module.constData(), symbol.constData(), why);
        QCOMPARE(address != nullptr, found);
        if (found)
            QVERIFY(why.empty());
        else
            QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    }
};

QTEST_GUILESS_MAIN(TestModuleLoader)
#include "tst_module_loader.moc"
