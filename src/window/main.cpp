/*
 * Builds the Qt application and returns run_program's exit code.
 */
#include "window/program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    return harvester::run_program(application);
}
