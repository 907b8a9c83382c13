/*
 * Checks the fixed parts of a backup: the list of entities in download order, the time stamp and
 * the file names built from it, the paged query texts with their filters, and turning company
 * names into single path components. Every query asks for 1000 records, with the start position
 * worked out from the page number. Name lists also ask for inactive records, and exchange rates
 * are asked for on one date.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/BackupFiles.h"

TEST(BackupFiles, EntitiesInDownloadOrder)
{
    // 38 entries; the indices checked pin the order, and the last six sit at 32 to 37.
    EXPECT_EQ(tk::BackupEntities.size(), 38u);
    EXPECT_STREQ(tk::BackupEntities[0], "CompanyInfo");
    EXPECT_STREQ(tk::BackupEntities[1], "Customer");
    EXPECT_STREQ(tk::BackupEntities[4], "Invoice");
    EXPECT_STREQ(tk::BackupEntities[22], "CompanyCurrency");
    EXPECT_STREQ(tk::BackupEntities[31], "Attachable");
    const std::vector<std::string> added(tk::BackupEntities.begin() + 32, tk::BackupEntities.end());
    EXPECT_EQ(added, (std::vector<std::string>{"CreditCardPayment", "RecurringTransaction", "CustomerType",
                                               "TaxPayment", "ReimburseCharge", "ExchangeRate"}));
}

TEST(BackupFiles, TimeStampAndFileNames)
{
    // 5 October 2020 at 14:30:05 gives "2020-10-05-143005": the date with dashes, then the time
    // without separators.
    const wxDateTime when(5, wxDateTime::Oct, 2020, 14, 30, 5);
    const wxString stamp = tk::BackupTimeStamp(when);
    EXPECT_EQ(stamp, "2020-10-05-143005");
    EXPECT_EQ(tk::CompanyInfoFileName("Acme", stamp), "Acme-CompanyInfo-2020-10-05-143005");
    EXPECT_EQ(tk::PageFileName("Acme", "Customer", stamp, 1), "Acme-Customer-2020-10-05-143005-1");
    EXPECT_EQ(tk::PageFileName("Acme Inc.", "Invoice", stamp, 12), "Acme Inc.-Invoice-2020-10-05-143005-12");
}

TEST(BackupFiles, PagesAskForThousandRecordsFromTheirStartPosition)
{
    // The start position is (page − 1) × 1000 + 1, so page 3 starts at 2001.
    EXPECT_EQ(tk::PageQuery("Bill", 1), "select * from Bill STARTPOSITION 1 MAXRESULTS 1000");
    EXPECT_EQ(tk::PageQuery("Bill", 3), "select * from Bill STARTPOSITION 2001 MAXRESULTS 1000");
    EXPECT_EQ(tk::PageQuery("CreditCardPayment", 2),
              "select * from CreditCardPayment STARTPOSITION 1001 MAXRESULTS 1000");
}

TEST(BackupFiles, NameListsAskForInactiveRecordsToo)
{
    const std::set<std::string> nameLists{"Account",    "Budget",   "Class", "Customer",
                                          "Department", "Employee", "Item",  "PaymentMethod",
                                          "TaxCode",    "TaxRate",  "Term",  "Vendor"};
    for (const char* entity : tk::BackupEntities) {
        // These two are skipped, as the loop only checks the form with no filter and the name-list
        // filter; the exchange-rate query takes a date instead.
        if (std::string(entity) == "CompanyInfo" || std::string(entity) == "ExchangeRate")
            continue;
        // Only the twelve name lists get the Active filter.
        const std::string condition = nameLists.count(entity) ? " where Active in (true,false)" : "";
        EXPECT_EQ(tk::PageQuery(entity, 2).utf8_string(),
                  std::string("select * from ") + entity + condition + " STARTPOSITION 1001 MAXRESULTS 1000");
        EXPECT_EQ(tk::IsNameList(entity), nameLists.count(entity) == 1) << entity;
    }
}

TEST(BackupFiles, ExchangeRatesAreAskedForTheBackupsDate)
{
    EXPECT_EQ(tk::PageQuery("ExchangeRate", 1, "2026-12-15"),
              "select * from ExchangeRate where AsOfDate = '2026-12-15' STARTPOSITION 1 MAXRESULTS 1000");
    EXPECT_EQ(tk::PageQuery("ExchangeRate", 2, "2026-12-15"),
              "select * from ExchangeRate where AsOfDate = '2026-12-15' STARTPOSITION 1001 MAXRESULTS 1000");
}

TEST(BackupFiles, CompanyNamesCannotLeaveTheBackupFolder)
{
    struct Case {
        wxString name;
        wxString safe;
        wxString folder; // CompanyBackupFolder("/out", name)
    };
    // Slashes, backslashes and NUL become '_'. In these cases the folder holds the name only when
    // the name needed no change and is not empty, "." or ".."; every other name falls back to
    // "/out" itself, so the backup cannot land outside it.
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
