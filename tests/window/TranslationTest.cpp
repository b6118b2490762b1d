#include "window/MyTreeModel.h"
#include "window/PageId.h"
#include "window/publish/FileManagerDialog.h"

#include "TestEnvironment.h"

#include <QTranslator>

// The catalogues the build places next to the binary: the program's own zh_CN texts and
// Qt's.
class TranslationTest : public QObject
{
    Q_OBJECT

private:
    QTranslator program;
    QTranslator qt;

private slots:
    void initTestCase()
    {
        QVERIFY(program.load(QStringLiteral(VEXO_BIN_DIR "/vorlane_zh_CN")));
        QVERIFY(qt.load(QStringLiteral(VEXO_BIN_DIR "/qt_zh_CN")));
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
        QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(source)), translation);
    }

    // The directory page's line on how it follows its disk is made of the directory's
    // state in the words of the current language.
    void watchLineIsInChinese_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<bool>("compared");
        QTest::addColumn<QString>("line");
        QTest::newRow("watched") << int(WatchStatus::Mode::Watching) << 0 << true
                                 << QStringLiteral("正在监视磁盘，没有等待处理的更改，上次比较于 ");
        QTest::newRow("polled") << int(WatchStatus::Mode::Polling) << 1 << false
                                << QStringLiteral(
                                       "每 60 秒轮询磁盘，1 项更改等待处理，尚未与磁盘比较");
        QTest::newRow("unavailable")
            << int(WatchStatus::Mode::Unavailable) << 3 << true
            << QStringLiteral(
                   "不可用：目录不在磁盘上，其影片等待其恢复，3 项更改等待处理，上次比较于 ");
        QTest::newRow("off") << int(WatchStatus::Mode::Off) << 0 << false
                             << QStringLiteral("未监视：重新扫描使其与磁盘一致");
    }
    void watchLineIsInChinese()
    {
        QFETCH(int, mode);
        QFETCH(int, waiting);
        QFETCH(bool, compared);
        QFETCH(QString, line);
        const QLocale chinese(QLocale::Chinese, QLocale::China);
        const QDateTime at(QDate(2026, 5, 4), QTime(21, 30), Qt::UTC);
        const WatchStatus status{WatchStatus::Mode(mode), 60, waiting, compared ? at : QDateTime()};
        const QString time =
            compared ? chinese.toString(at.toLocalTime(), QLocale::ShortFormat) : QString();
        QCOMPARE(FileManagerDialog::watchLineText(status, chinese), line + time);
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
        const QModelIndex group = model.index(1, 0);
        QCOMPARE(model.index(1, 0, group).data().toString(), QStringLiteral("已发布目录列表"));
        QVERIFY(!model.index(1, 0, group).data(Qt::DecorationRole).value<QIcon>().isNull());
    }
};

VEXO_TEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
