#pragma once
// A connection of its own to the throwaway backend, as the user inside one open transaction,
// whose statements can be left running while another connection works: for tests that order
// two requests against each other.
#include "TestBackend.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

struct pg_conn;

class HeldSession {
public:
    HeldSession(const TestBackend& backend, const QString& userID);

    // Runs to the end; throws with the server's message on failure.
    QString run(const QString& sql);
    void send(const QString& sql);
    // The first value of the last result once the statements have ended, none while they
    // still run after `limit`; throws with the server's message on failure.
    std::optional<QString> wait(std::chrono::milliseconds limit);

private:
    std::unique_ptr<pg_conn, void (*)(pg_conn*)> m_conn;
};
