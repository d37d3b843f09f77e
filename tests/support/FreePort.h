#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

namespace nuv::test {

// A port on 127.0.0.1 on which nobody listens (until the test listens there itself).
inline quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

}  // namespace nuv::test
