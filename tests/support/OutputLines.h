#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace nuv::test {

// The lines a program left (its log, its standard error), read by position. When the program
// ended early or wrote somewhere else, a test asks for a line that is not there; a QStringList
// would crash the test program then, and every test after it would be lost. These fail the test
// naming what is missing and give an empty line.
class OutputLines : public QStringList {
public:
    explicit OutputLines(const char* what) : m_what(what) {}
    OutputLines& operator=(const QStringList& lines) {
        QStringList::operator=(lines);
        return *this;
    }

    const QString& first() const { return line(0); }
    const QString& last() const { return line(size() - 1); }
    const QString& at(qsizetype i) const { return line(i); }
    const QString& operator[](qsizetype i) const { return line(i); }

private:
    const QString& line(qsizetype i) const {
        static const QString none;
        if (i >= 0 && i < size()) return QStringList::at(i);
        ADD_FAILURE() << "the program's " << m_what << " has no line " << i + 1 << ": it has "
                      << size() << (size() == 1 ? " line" : " lines");
        return none;
    }

    const char* m_what;
};

}  // namespace nuv::test
