#include "boardrecovery/form/path_shortening.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

struct ShorteningCase {
    const char *path;
    std::vector<const char *> forms;  // every shorter form, in the order they are tried
};

class PathShortening : public testing::TestWithParam<ShorteningCase> {};

// Giving the label exactly the width of a form must show that form, and one pixel less
// the next one; the last form is shown whatever the width.
TEST_P(PathShortening, ShowsFirstFormThatFits)
{
    const QFontMetrics metrics(QApplication::font());
    const ShorteningCase &c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    EXPECT_EQ(shortenPath(path, metrics, metrics.horizontalAdvance(path)), path);
    for (size_t i = 0; i < c.forms.size(); ++i) {
        const QString form = QString::fromUtf8(c.forms[i]);
        SCOPED_TRACE(form.toStdString());
        EXPECT_EQ(shortenPath(path, metrics, metrics.horizontalAdvance(form)), form);
        if (i + 1 < c.forms.size()) {
            EXPECT_EQ(shortenPath(path, metrics, metrics.horizontalAdvance(form) - 1),
                      QString::fromUtf8(c.forms[i + 1]));
        }
    }
    EXPECT_EQ(shortenPath(path, metrics, 0), QString::fromUtf8(c.forms.back()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PathShortening,
    testing::Values(ShorteningCase{"/alphabet/bravissimo/charlie/файл.bin",
                                   {"/.../bravissimo/charlie/файл.bin", "/.../charlie/файл.bin",
                                    "/.../файл.bin", ".../файл.bin", "файл.bin"}},
                    ShorteningCase{"/alphabet/bravissimo/", {"/.../bravissimo/", "/.../", ".../", ""}}));

}  // namespace
