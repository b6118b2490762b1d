// Starts a Qt Core application and ends: the least any Qt program pays to start, against which
// bench/cli/run.sh sets the time a copy takes to hand its command line over.
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
