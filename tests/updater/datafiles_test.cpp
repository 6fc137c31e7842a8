// The shipped data files: every language file holds every text the program
// uses, the language list names all languages, and the setup file offers
// firmware with existing part files for every device type.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <set>
#include <string>

#include "configfile.h"
#include "global.h"

namespace {

// The folder of the shipped data files, given at build time.
const QString DataDir = QStringLiteral(KAVREL_DATA_DIR);

// Text ids the program fetches.
const int32_t TextIds[] = {1,  2,  3,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 20, 21, 22,
                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                           41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51};

// First and last code point of the script a language is written in, where it
// is not Latin.
struct Script {
    int32_t language;
    char16_t first, last;
};
// Each entry pairs a language number with a code-point range that at least one of its texts must
// use.
const Script Scripts[] = {{3, 0x0400, 0x04FF},  {5, 0x0600, 0x06FF},  {10, 0x0400, 0x04FF},
                          {13, 0x0400, 0x04FF}, {17, 0x0400, 0x04FF}, {20, 0x0370, 0x03FF},
                          {23, 0xAC00, 0xD7A3}};

// Points ExeDir at the data folder so GetLanguageText reads the shipped files, and restores it
// afterwards.
class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        saved = ExeDir;
        ExeDir = DataDir;
    }
    void TearDown() override { ExeDir = saved; }
    static QString Text(int32_t id, int32_t language) {
        // "<missing>" survives only when GetLanguageText leaves the text unchanged.
        QString text = QStringLiteral("<missing>");
        GetLanguageText(id, language, text);
        return text;
    }
    QString saved;
};

}  // namespace

TEST_F(DataFiles, EveryLanguageFileHoldsEveryText) {
    for (int32_t language = 0; language < LanguageCount; ++language) {
        const QString name = QStringLiteral("Z5update.") + QLatin1String(LanguageSuffix(language));
        SCOPED_TRACE(name.toStdString());
        QFile file(DataDir + name);  // under its exact name, not by the fallback
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Each language file starts with FF FE, the UTF-16 little-endian byte order mark.
        EXPECT_TRUE(file.read(2) == "\xFF\xFE");

        int sameAsEnglish = 0;
        bool inScript = false;
        for (int32_t id : TextIds) {
            SCOPED_TRACE(id);
            const QString text = Text(id, language);
            EXPECT_NE(text, u"<missing>");
            EXPECT_FALSE(text.trimmed().isEmpty());
            // A carriage return is allowed only as part of a CRLF pair.
            EXPECT_FALSE(text.contains(u'\r') && !text.contains(QStringLiteral("\r\n")));
            // Language 1 is the reference; texts equal to its own are counted.
            if (language != 1 && text == Text(id, 1)) ++sameAsEnglish;
            for (const Script& s : Scripts) {
                if (s.language != language) continue;
                // inScript becomes true once any character of any of the language's texts falls in
                // its range.
                for (QChar c : text) inScript |= c.unicode() >= s.first && c.unicode() <= s.last;
            }
        }
        if (language != 1) {
            EXPECT_LE(sameAsEnglish, 3);  // "Status:", "Info:" and the like at most
        }
        // The lines put together from texts have one blank between their words.
        for (const QString& line : {Text(36, language) + " 1" + Text(27, language) + " 3",
                                    Text(26, language) + " 1" + Text(27, language) + " 3 " + Text(28, language)})
            EXPECT_FALSE(line.contains(QStringLiteral("  "))) << line.toStdString();
        for (const Script& s : Scripts) {
            if (s.language == language) {
                EXPECT_TRUE(inScript);
            }
        }
    }
    // English text 20 spans lines with CRLF, and text 27 starts with the blank that the built
    // lines rely on.
    EXPECT_TRUE(Text(20, 1).contains(QStringLiteral("\r\n")));
    EXPECT_TRUE(Text(27, 1).startsWith(u' '));
}

TEST_F(DataFiles, LanguageListNamesAllLanguages) {
    QTemporaryDir dir;  // on a copy: opening may write to the file
    const QString copy = dir.filePath("z5lang.cfg");
    ASSERT_TRUE(QFile::copy(DataDir + "z5lang.cfg", copy));
    TConfigfile cfg(copy);
    std::set<QString> names;
    // Lang1 to Lang<LanguageCount> must each name a language, and all names must differ.
    for (int k = 1; k <= LanguageCount; ++k) {
        const QString name = cfg.ReadText("Sprachen", QStringLiteral("Lang%1").arg(k), "");
        EXPECT_FALSE(name.isEmpty()) << k;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), size_t(LanguageCount));
    EXPECT_EQ(cfg.ReadText("Sprachen", "Lang14", ""), u"Українська");
    // The shipped default language is 1, and a written choice reads back from the copy.
    EXPECT_EQ(cfg.ReadNumber("Einstellungen", "Sprache", -1), 1);
    cfg.WriteNumber("Einstellungen", "Sprache", 6);
    EXPECT_EQ(cfg.ReadNumber("Einstellungen", "Sprache", -1), 6);
    EXPECT_EQ(cfg.ReadText("Sprachen", "Lang24", ""), u"한국어");
}

TEST_F(DataFiles, SetupFileOffersFirmwareForEveryType) {
    QTemporaryDir dir;
    const QString copy = dir.filePath("z5setup.cfg");
    ASSERT_TRUE(QFile::copy(DataDir + "z5setup.cfg", copy));
    TConfigfile cfg(copy);
    for (const char* type : {"RTUU", "RTCU", "RCU", "DUU", "ST", "DLU", "LIGHTSPEED", "UNIZ", "TIMER62", "DDS",
                             "XRAY"}) {
        SCOPED_TRACE(type);
        // The firmware must be above 256, the value ReadOffer falls back to when a section names
        // none.
        EXPECT_GT(cfg.ReadNumber(type, "Firmwarenumber", -1), 256);
        // 1 to 5 part files, each an existing file of more than 1000 and at most 100000 bytes.
        const int32_t parts = cfg.ReadNumber(type, "MaxFilenames", -1);
        EXPECT_GE(parts, 1);
        EXPECT_LE(parts, 5);
        for (int i = 1; i <= parts; ++i) {
            const QFileInfo part(DataDir + cfg.ReadText(type, QStringLiteral("Filename%1").arg(i), ""));
            EXPECT_TRUE(part.isFile()) << part.filePath().toStdString();
            EXPECT_GT(part.size(), 1000);
            EXPECT_LE(part.size(), 100000);
        }
        // Devicetyp is not negative, and each of at least one hardware version is present and not
        // negative.
        EXPECT_GE(cfg.ReadNumber(type, "Devicetyp", -1), 0);
        const int32_t hardware = cfg.ReadNumber(type, "Hardwarenumbers", -1);
        EXPECT_GE(hardware, 1);
        for (int j = 1; j <= hardware; ++j)
            EXPECT_GE(cfg.ReadNumber(type, QStringLiteral("HardwareVersion%1").arg(j), -1), 0);
    }
    EXPECT_EQ(cfg.ReadNumber("RTUU", "MaxFilenames", 0), 3);
}
