// The window tests' share of Qt on top of what every test includes.
#include "tests/support/precompiled/tests.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QtWidgets>
