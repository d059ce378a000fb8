// The menu entry opens every kind of file the program plays, under the names the
// desktop gives those files, and nothing it does not play.
#include "files/AudioDecoder.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSet>

#include <gtest/gtest.h>

TEST(DesktopEntry, OpensEveryFormatThePlayerPlaysAndNothingElse) {
    QFile entry(WAVORY_DESKTOP_FILE);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QSet<QString> opened;
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith("MimeType="))
            for (const QString& type : QString::fromUtf8(line.mid(9)).split(';', Qt::SkipEmptyParts)) opened << type;

    QSet<QString> played;
    const QMimeDatabase desktop;
    for (const TAudioFormat& format : AudioFormats()) {
        for (const std::string& type : format.MimeTypes) played << QString::fromStdString(type);
        for (const std::string& ext : format.Extensions) {
            // What the desktop's shared MIME database calls a file of this name.
            const QMimeType type = desktop.mimeTypeForFile("song." + QString::fromStdString(ext),
                                                           QMimeDatabase::MatchExtension);
            EXPECT_TRUE(opened.contains(type.name())) << ext << ": " << type.name().toStdString();
        }
    }
    EXPECT_EQ(opened, played);
}
