#pragma once
// The rules a restore applies to one record (a JSON object as the Accounting API gives it): which
// of its fields can be written, where it refers to other records and how those references follow
// a recreated record's new Id, what differs from the company's record, the bodies sent, and what a
// written record is recognised by when a run was cut short before its outcome was known.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::restore {

using Json = nlohmann::json;

/// The text of `record`'s member: a string as it is, a number as JSON writes it; empty for
/// anything else or when it is missing.
std::string TextOf(const Json& record, const char* member);

/// A reference from one record to another of a type a restore covers.
struct Reference {
    std::string entity; ///< the type referred to ("Customer")
    std::string id;     ///< its Id, as the record holds it
    std::string field;  ///< where: "CustomerRef", "ParentRef", "Line.LinkedTxn", "AttachableRef.EntityRef"
};

/// The references of `record` (of type `entity`) to records of covered types: every `...Ref` whose
/// name ends in a covered type's name ("ARAccountRef", "SalesTermRef"), `ParentRef` (the record's
/// own type), `EntityRef` (the type it names), and `LinkedTxn` (TxnId by TxnType). Others, such as
/// CurrencyRef or TaxCodeRef, are not references a restore can follow.
std::vector<Reference> References(const std::string& entity, const Json& record);

/// Gives the Id to write for a reference to `id` of `entity` (the Id itself when not recreated).
using IdMap = std::function<std::string(const std::string& entity, const std::string& id)>;

/// `record` with every reference of References() rewritten through `map`.
Json MapReferences(const std::string& entity, const Json& record, const IdMap& map);

/// The fields of `record` a restore writes and compares: every top-level member but the ones the
/// service keeps itself (Id, SyncToken, MetaData, domain, sparse, status) and computed or read-only
/// ones (balances, totals, FullyQualifiedName, Level, a transaction's own LinkedTxn list, an
/// attachment's size and addresses, an item's quantity on hand). A payment's or bill payment's
/// TotalAmt is its amount and is written.
Json WritableFields(const std::string& entity, const Json& record);

/// The members of `wanted` (writable fields) that `current` does not hold equal. References are
/// compared by Id only (the name a reference carries follows the record referred to).
std::vector<std::string> DifferingFields(const Json& wanted, const Json& current);

/// The body that creates `record` again (writable fields, references already mapped). An item's
/// quantity on hand and start date go with it, as they can only be set when an item is created.
Json CreateBody(const std::string& entity, const Json& mappedRecord);

/// A sparse update of `fields` of the record `id` at `syncToken`.
Json UpdateBody(const Json& wanted, const std::vector<std::string>& fields, const std::string& id,
                const std::string& syncToken);

/// The record's name for people: DisplayName, Name, document number, file name or note, else the
/// date and amount of a transaction, else "<entity> <Id>".
std::string Label(const std::string& entity, const Json& record);

/// What a created record can be recognised by among the service's records: the name of a
/// name-list record; a transaction's number, date, total and party; an attachment's file name,
/// note and first link. `record` is the backup's record with references mapped.
Json MatchKeys(const std::string& entity, const Json& mappedRecord);

/// Whether `candidate` (a record of `entity` from the service) has every key of `match`.
bool Matches(const std::string& entity, const Json& match, const Json& candidate);

/// The record's TxnDate ("YYYY-MM-DD") when it is a transaction that has one, else empty.
std::string TxnDateOf(const Json& record);

} // namespace tk::restore
