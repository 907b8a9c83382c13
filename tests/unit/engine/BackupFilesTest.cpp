#include <gtest/gtest.h>

#include "backup/BackupFiles.h"

TEST(BackupFiles, EntitiesInDownloadOrder)
{
    EXPECT_EQ(tk::BackupEntities.size(), 32u);
    EXPECT_STREQ(tk::BackupEntities[0], "CompanyInfo");
    EXPECT_STREQ(tk::BackupEntities[1], "Customer");
    EXPECT_STREQ(tk::BackupEntities[4], "Invoice");
    EXPECT_STREQ(tk::BackupEntities[22], "CompanyCurrency");
    EXPECT_STREQ(tk::BackupEntities[31], "Attachable");
}

TEST(BackupFiles, TimeStampAndFileNames)
{
    const wxDateTime when(5, wxDateTime::Oct, 2020, 14, 30, 5);
    const wxString stamp = tk::BackupTimeStamp(when);
    EXPECT_EQ(stamp, "2020-10-05-143005");
    EXPECT_EQ(tk::CompanyInfoFileName("Acme", stamp), "Acme-CompanyInfo-2020-10-05-143005");
    EXPECT_EQ(tk::PageFileName("Acme", "Customer", stamp, 1), "Acme-Customer-2020-10-05-143005-1");
    EXPECT_EQ(tk::PageFileName("Acme Inc.", "Invoice", stamp, 12), "Acme Inc.-Invoice-2020-10-05-143005-12");
}

TEST(BackupFiles, PagesAskForThousandRecordsFromTheirStartPosition)
{
    EXPECT_EQ(tk::PageQuery("Customer", 1), "select * from Customer STARTPOSITION 1 MAXRESULTS 1000");
    EXPECT_EQ(tk::PageQuery("Customer", 2), "select * from Customer STARTPOSITION 1001 MAXRESULTS 1000");
    EXPECT_EQ(tk::PageQuery("Bill", 3), "select * from Bill STARTPOSITION 2001 MAXRESULTS 1000");
}

TEST(BackupFiles, CompanyNamesCannotLeaveTheBackupFolder)
{
    struct Case {
        wxString name;
        wxString safe;
        wxString folder; // CompanyBackupFolder("/out", name)
    };
    const Case cases[] = {
        {"Acme", "Acme", "/out/Acme"},
        {"../x", ".._x", "/out"},
        {"a/../../b", "a_.._.._b", "/out"},
        {"/etc/passwd", "_etc_passwd", "/out"},
        {"C:\\Temp", "C:_Temp", "/out"},
        {"..", "..", "/out"},
        {".", ".", "/out"},
        {"", "", "/out"},
        {wxString("a\0b", 3), "a_b", "/out"},
        {wxString::FromUTF8("Café & Co. (UK)"), wxString::FromUTF8("Café & Co. (UK)"),
         wxString::FromUTF8("/out/Café & Co. (UK)")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tk::SafeNameComponent(c.name), c.safe) << c.name;
        EXPECT_EQ(tk::CompanyBackupFolder("/out", c.name), c.folder) << c.name;
        // A file name built from the name is one component: no separator at all.
        EXPECT_EQ(tk::PageFileName(c.name, "Customer", "s", 1).Find('/'), wxNOT_FOUND) << c.name;
    }
}
