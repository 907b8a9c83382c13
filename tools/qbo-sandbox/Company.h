#pragma once
// The sandbox's company: record counts per entity type, and records generated on demand from
// (seed, entity, index), so that memory does not depend on the company's size. Also the answer
// documents (query pages, CompanyInfo, faults) in Intuit's XML and JSON shapes.

#include "QboSandbox.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbo::detail {

/// Index of an entity in the backup order: 0 CompanyInfo, 1 Customer ... 31 Attachable.
inline constexpr int kEntityCount = 32;
const std::vector<std::string>& AllEntities();
/// Case-insensitive lookup of an entity name; -1 if unknown.
int EntityIndex(std::string_view name);

class Company {
public:
    Company(std::uint64_t seed, CompanySize size, const std::map<std::string, long>& counts);
    long Count(int entity) const { return m_counts[static_cast<std::size_t>(entity)]; }

    /// Query answer for records [start, start + max) (start 1-based). Single-record entities
    /// (CompanyInfo, Preferences) ignore the paging and answer their record.
    std::string QueryPage(bool json, int entity, long start, long max, const std::string& companyName,
                          const std::string& time) const;
    std::string CountAnswer(bool json, int entity, const std::string& time) const;
    std::string CompanyInfo(bool json, const std::string& companyName, const std::string& time) const;
    std::string Preferences(bool json, const std::string& time) const;

private:
    std::uint64_t m_seed;
    std::vector<long> m_counts;
};

/// "2015-07-24T10:48:27.082-07:00": the time as Intuit writes it, in US Pacific time.
std::string IntuitTime(std::chrono::system_clock::time_point when);

/// Fault documents. `type` is the fault type ("ValidationFault", ...).
std::string FaultXml(const std::string& type, const std::string& code, const std::string& message,
                     const std::string& detail, const std::string& time);
std::string FaultJson(const std::string& type, const std::string& code, const std::string& message,
                      const std::string& detail, const std::string& time);
std::string ThrottleFaultXml(const std::string& time);
std::string AuthenticationFaultXml(const std::string& time);

void AppendJsonEscaped(std::string& out, std::string_view text);
void AppendXmlEscaped(std::string& out, std::string_view text);
std::string HtmlEscape(std::string_view text);

} // namespace qbo::detail
