#pragma once

#include "model/database/Database.h"
#include "model/TurnTextFile.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>
#include <ostream>
#include <memory>
#include <sqlite3.h>

// A second, raw connection to a store file, for arranging rows the store has no operation for
// yet and for looking at what it wrote.
class RawConnection {
public:
    explicit RawConnection(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_db);
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    ~RawConnection() { sqlite3_close(m_db); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Returns false (and records the message) when the SQL fails.
    bool exec(const QString& sql)
    {
        char* message = nullptr;
        const bool ok = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
        lastError = message ? QString::fromUtf8(message) : QString();
        sqlite3_free(message);
        return ok;
    }

    // Every row of a query, each column as text ("NULL" for SQL NULL).
    QList<QStringList> rows(const QString& sql)
    {
        QList<QStringList> result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(m_db);
            return result;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                    row.append(QStringLiteral("NULL"));
                } else {
                    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                    row.append(QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column)));
                }
            }
            result.append(row);
        }
        sqlite3_finalize(statement);
        return result;
    }

    QString value(const QString& sql)
    {
        const auto result = rows(sql);
        return result.isEmpty() || result.first().isEmpty() ? QString() : result.first().first();
    }

    QString lastError;

private:
    sqlite3* m_db = nullptr;
};

// What a running turn's text file holds, read piece by piece: how many pieces, and the bytes of
// text they carry together (a text written twice shows here).
struct TurnTextPieces {
    int count = 0;
    qint64 textBytes = 0;

    bool operator==(const TurnTextPieces&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const TurnTextPieces& pieces)
    {
        return out << pieces.count << " pieces, " << pieces.textBytes << " bytes of text";
    }
};

inline TurnTextPieces turnTextPieces(const QString& storePath, const QString& messageID)
{
    QFile file(TurnTextFile::path(storePath, messageID).value_or(QString()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    TurnTextPieces pieces;
    // A header of 8 bytes, then each piece: its length, a checksum and a time (16 bytes), its text.
    for (qsizetype at = 8; at + 16 <= bytes.size();) {
        const auto size = qFromLittleEndian<quint32>(bytes.constData() + at);
        ++pieces.count;
        pieces.textBytes += size;
        at += 16 + size;
    }
    return pieces;
}

// A fresh store (with its first-run rows) plus the account and machine every chat row here uses.
class StoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        path = Database::defaultPath();
        store = std::make_unique<Database>(path);
        RawConnection raw(path);
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "INSERT INTO accounts VALUES ('ACCOUNT','Ravev','Ravev','/profiles/ravev',1);"
            "INSERT INTO hosts VALUES ('HOST','Ce Mac',NULL,'/home/me');")))
            << qPrintable(raw.lastError);
    }

    ChatThread thread(const QString& id, double updatedAt = 1'800'000'000.0)
    {
        ChatThread thread;
        thread.id = id;
        thread.title = QStringLiteral("Chat ") + id;
        thread.accountID = QStringLiteral("ACCOUNT");
        thread.hostID = QStringLiteral("HOST");
        thread.workDirectory = QStringLiteral("/home/me/project");
        thread.createdAt = Date{1'790'000'000.0};
        thread.updatedAt = Date{updatedAt};
        return thread;
    }

    ChatThread savedThread(const QString& id)
    {
        ChatThread chat = thread(id);
        store->save(chat);
        return chat;
    }

    static ChatMessage message(const QString& id, const QString& threadID, double createdAt,
                               const QString& role = QStringLiteral("user"))
    {
        return {id, threadID, role, QStringLiteral("Texte de ") + id, Date{createdAt}};
    }

    static ChatAttachment attachment(const QString& id, const QString& messageID, const QString& threadID,
                                     qint64 byteCount = 12)
    {
        return {id,        messageID, threadID, id + QStringLiteral(".png"), QStringLiteral("/files/") + id + QStringLiteral(".png"),
                QStringLiteral("image/png"), byteCount};
    }

    static TurnChanges changes(const QString& messageID, const QString& threadID, double capturedAt)
    {
        TurnChanges record;
        record.messageID = messageID;
        record.threadID = threadID;
        record.capturedAt = Date{capturedAt};
        return record;
    }

    QString path;
    std::unique_ptr<Database> store;
};
