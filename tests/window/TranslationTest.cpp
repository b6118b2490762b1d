/*
 * Loads two zh_CN catalogues, installs them for the whole run and checks that lookups give the
 * Chinese texts, from direct translate calls up to the nodes and header of the navigation model.
 * The translators act on the whole application, so the test functions depend on initTestCase
 * having installed them, and cleanupTestCase takes them out again.
 */
#include "window/MyTreeModel.h"
#include "window/PageId.h"

#include "TestEnvironment.h"

#include <QTranslator>

// The catalogues the build places next to the binary: the program's own zh_CN texts and
// Qt's.
class TranslationTest : public QObject
{
    Q_OBJECT

private:
    // Installing a translator does not pass on its ownership, so both live as members for as long
    // as they are installed.
    QTranslator program;
    QTranslator qt;

private slots:
    void initTestCase()
    {
        // load adds the .qm suffix itself. If a catalogue is missing, the failure here keeps the
        // other test functions from running.
        QVERIFY(program.load(QStringLiteral(VEXO_BIN_DIR "/vorlane_zh_CN")));
        QVERIFY(qt.load(QStringLiteral(VEXO_BIN_DIR "/qt_zh_CN")));
        // Qt asks the translator installed last first, so a lookup goes to Qt's catalogue and then
        // to the program's.
        QCoreApplication::installTranslator(&program);
        QCoreApplication::installTranslator(&qt);
    }

    void cleanupTestCase()
    {
        QCoreApplication::removeTranslator(&program);
        QCoreApplication::removeTranslator(&qt);
    }

    void programTextsAreTranslated_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("translation");
        QTest::newRow("window title")
            << QStringLiteral("MainWindow") << QStringLiteral("VEXO Source Server")
            << QStringLiteral("VEXO 源服务器");
        QTest::newRow("menu") << QStringLiteral("MainWindow") << QStringLiteral("Start service")
                              << QStringLiteral("启动服务");
        QTest::newRow("options page")
            << QStringLiteral("OptionsDialog") << QStringLiteral("IP format error")
            << QStringLiteral("IP 地址格式错误");
        QTest::newRow("running time") << QStringLiteral("StatusInfoDialog")
                                      << QStringLiteral("%1 Secs") << QStringLiteral("%1 秒");
        // Only "%1" is a placeholder and the last percent sign is literal: 40 would read
        // "Public... 40%". The translation has to keep both.
        QTest::newRow("hashing progress")
            << QStringLiteral("FileTreeModel") << QStringLiteral("Public... %1%")
            << QStringLiteral("发布中... %1%");
        QTest::newRow("tray tooltip")
            << QStringLiteral("TrayStatus") << QStringLiteral("Published files: %1")
            << QStringLiteral("已发布文件：%1");
    }
    void programTextsAreTranslated()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, translation);
        // translate returns the source text when it finds no entry, so a missing translation shows
        // up as English text in the failure message.
        QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(source)), translation);
    }

    void qtTextsAreTranslated()
    {
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }

    // Node texts and page titles are the translated names of the pages.
    void navigationUsesTheTranslatedNames()
    {
        QCOMPARE(pageName(PageId::StatusInformation), QStringLiteral("状态信息"));
        MyTreeModel model;
        QCOMPARE(model.index(0, 0).data().toString(), pageName(PageId::StatusInformation));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("VEXO 源服务器"));
        // The second top-level row is a group, and its second child is the list of published
        // directories, which must also carry an icon.
        const QModelIndex group = model.index(1, 0);
        QCOMPARE(model.index(1, 0, group).data().toString(), QStringLiteral("已发布目录列表"));
        QVERIFY(!model.index(1, 0, group).data(Qt::DecorationRole).value<QIcon>().isNull());
    }
};

VEXO_TEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
