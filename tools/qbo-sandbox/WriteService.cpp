// The Accounting API's writes: creates, updates and deletions of records (POST .../{entity}) and
// attachment uploads (POST .../upload), after the same admission as every Accounting call, with
// scripted faults that may refuse a write (nothing changes) or spoil the answer of one that was
// made. Also the accidents a test stages, as C++ calls and as the sandbox's own control.

#include "SandboxImpl.h"

namespace qbo {

using namespace detail;

namespace {

// Intuit caps upload requests at 100 MB.
constexpr std::size_t kUploadLimit = 100ull * 1024 * 1024;

// Faults that spoil an answer (a cut or garbled body, a stall, a delay) are applied after the
// write. Every other kind refuses the write before anything changes, and its answer is the fault
// alone.
bool Refuses(FaultKind kind)
{
    return kind != FaultKind::TruncatedBody && kind != FaultKind::MalformedBody && kind != FaultKind::Stall &&
           kind != FaultKind::Latency;
}

} // namespace

// Copy-on-write: the change works on a private copy of the current company, and only a change that
// returns true is published. advanceMutex keeps writers one at a time, so two writes never start
// from the same snapshot and lose each other's work. companyMutex is held only for the swap of the
// pointer. Returns the change's own answer.
bool Sandbox::Impl::Mutate(Realm& co, const std::function<bool(Company&)>& change)
{
    std::lock_guard serial(co.advanceMutex);
    auto next = std::make_shared<Company>(*co.Snapshot());
    if (!change(*next)) {
        return false;
    }
    std::lock_guard lock(co.companyMutex);
    co.current = std::move(next);
    return true;
}

void Sandbox::Impl::WriteFault(httplib::Response& res, bool json, const WriteOutcome& outcome) const
{
    // Turns a refusal from Company::Write into the API's fault answer, with the outcome's own
    // status, type, code and texts.
    ApiFault(res, json, outcome.status, outcome.type, outcome.code, outcome.message, outcome.detail);
}

void Sandbox::Impl::WriteService(const httplib::Request& req, httplib::Response& res, Realm& co,
                                 const std::string& resource, bool json)
{
    // A resource the company does not know gives a negative index, which Company::Write refuses as
    // unsupported.
    const int entity = EntityIndex(resource);
    const std::string operation = req.get_param_value("operation");
    BodyNode body;
    std::string error;
    // The sandbox reads JSON bodies only; Intuit's XML bodies are refused as unsupported.
    if (req.get_header_value("Content-Type").find("xml") != std::string::npos) {
        ApiFault(res, json, 415, "ValidationFault", "2010", "Request has invalid or unsupported property",
                 "Unsupported media type: the sandbox takes JSON bodies (Content-Type: application/json)");
        return;
    }
    if (!ParseWriteBody(req.body, body, error)) {
        // Intuit answers a body it cannot read as an unsupported property (inferred from its
        // answers to unknown fields).
        ApiFault(res, json, 400, "ValidationFault", "2010", "Request has invalid or unsupported property",
                 "Property Name:" + error + " specified is unsupported or invalid");
        return;
    }
    Fault fault;
    // The fault script is consulted with the record's Id (empty on a create) and its body. A
    // refusing fault ends the call here with the company untouched.
    const bool faulty = TakeWriteFault(entity, body.Text("Id"), body, fault);
    if (faulty && Refuses(fault.kind)) {
        ApplyFault(fault, req, res, json);
        return;
    }
    // operation=delete deletes. Otherwise an Id in the body makes an update, whatever the
    // operation says. Without an Id, an empty operation, "create" and even "update" all create,
    // and any other operation is refused.
    WriteKind kind = WriteKind::Create;
    if (operation == "delete") {
        kind = WriteKind::Delete;
    } else if (!body.Text("Id").empty()) {
        kind = WriteKind::Update;
    } else if (!operation.empty() && operation != "create" && operation != "update") {
        ApiFault(res, json, 400, "ValidationFault", "500", "Unsupported Operation",
                 "Operation " + operation + " is not supported.");
        return;
    }
    WriteOutcome outcome;
    // The time is read once, outside the lock, and is the time stamped on the record.
    const long long when = EpochNowCeil();
    // Mutate's result is not needed: outcome.ok tells whether the change was published. A refused
    // write makes the lambda return false, so the company stays as it was.
    Mutate(co, [&](Company& company) {
        outcome = company.Write(entity, kind, body, when);
        return outcome.ok;
    });
    if (!outcome.ok) {
        WriteFault(res, json, outcome);
    } else {
        // The answer is built from the snapshot published after the write. A delete answers with
        // the Id; a create or update answers with the record as the company now serves it.
        const AnswerContext context = ContextOf(co);
        const auto company = co.Snapshot();
        res.status = 200;
        res.set_content(kind == WriteKind::Delete
                            ? company->DeletedAnswer(json, entity, outcome.id, context.time)
                            : company->RecordAnswer(json, entity, outcome.index, context),
                        json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8");
    }
    // A spoiling fault is applied on top of the answer just set, whether that answer is the record
    // or a refusal.
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

void Sandbox::Impl::UploadService(const httplib::Request& req, httplib::Response& res, Realm& co, bool json)
{
    const int attachable = EntityIndex("Attachable");
    // The size counts the raw body and every part. The declared Content-Length is then taken when
    // it is larger, so the request is measured by the bigger of the two.
    std::size_t size = req.body.size();
    for (const auto& [name, part] : req.files) {
        size += part.content.size();
    }
    const std::string length = req.get_header_value("Content-Length");
    // Content-Length is used only when it is all digits and at most 18 of them, which keeps
    // std::stoull in range. For example, "104857601" makes size 104857601 and the request is
    // refused.
    if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
        length.size() < 19) {
        size = std::max<std::size_t>(size, std::stoull(length));
    }
    if (size > kUploadLimit) {
        // The answer to a request over the cap is not documented: a refusal naming the cap (inferred).
        ApiFault(res, json, 413, "ValidationFault", "6000",
                 "A business validation error has occurred while processing your request",
                 "Business Validation Error: the upload request is " + std::to_string(size) +
                     " bytes; uploads are limited to 100 MB (104857600 bytes).");
        return;
    }
    // One file to store. Its bytes sit behind a shared pointer so that the stored record shares
    // them with this request.
    struct Upload {
        BodyNode metadata;
        std::shared_ptr<const std::string> bytes;
        std::string contentType;
    };
    std::vector<Upload> uploads;
    // Parts are read as numbered pairs from 0 up to 99 and stop at the first missing
    // file_content_N. For example, parts 0 and 2 without 1 give a single upload.
    for (int n = 0; n < 100; ++n) {
        const std::string suffix = std::to_string(n);
        const auto content = req.files.find("file_content_" + suffix);
        if (content == req.files.end()) {
            break;
        }
        Upload u;
        // Metadata is optional: a file without file_metadata_N starts from an empty object.
        u.metadata = BodyNode::Object();
        const auto metadata = req.files.find("file_metadata_" + suffix);
        std::string error;
        if (metadata != req.files.end() && !ParseWriteBody(metadata->second.content, u.metadata, error)) {
            ApiFault(res, json, 400, "ValidationFault", "2010", "Request has invalid or unsupported property",
                     "Property Name:file_metadata_" + suffix + ": " + error +
                         " specified is unsupported or invalid");
            return;
        }
        const httplib::MultipartFormData& file = content->second;
        // The part's file name fills FileName only when the metadata gives none.
        if (u.metadata.Text("FileName").empty() && !file.filename.empty()) {
            u.metadata.Set("FileName", BodyNode::String(file.filename));
        }
        // The part's own content type wins over the metadata's ContentType.
        u.contentType = !file.content_type.empty() ? file.content_type : u.metadata.Text("ContentType");
        u.bytes = std::make_shared<const std::string>(file.content);
        uploads.push_back(std::move(u));
    }
    // Without file_content_0 there is nothing to store, so the request is refused as a missing
    // parameter.
    if (uploads.empty()) {
        ApiFault(res, json, 400, "ValidationFault", "2020",
                 "Required param missing, need to supply the required value for the API",
                 "Required parameter file_content_0 is missing in the request");
        return;
    }
    Fault fault;
    // The fault script sees the first file's metadata and no Id, since an upload always creates.
    const bool faulty = TakeWriteFault(attachable, {}, uploads.front().metadata, fault);
    if (faulty && Refuses(fault.kind)) {
        ApplyFault(fault, req, res, json);
        return;
    }
    // All files or none: a refused one leaves the company as it was.
    WriteOutcome refused;
    // Indexes of the created attachments, in upload order, for the answer.
    std::vector<long> indexes;
    const long long when = EpochNowCeil();
    // Each file is written into the same copy. A refusal of any one makes the change return false,
    // so the copy holding the earlier files is dropped.
    Mutate(co, [&](Company& company) {
        for (const Upload& u : uploads) {
            WriteOutcome outcome =
                company.Write(attachable, WriteKind::Create, u.metadata, when, u.bytes, u.contentType);
            if (!outcome.ok) {
                refused = outcome;
                return false;
            }
            indexes.push_back(outcome.index);
        }
        return true;
    });
    // A refusal is recognised by its code, which every refusing outcome carries. refused keeps its
    // default empty code when all files were stored.
    if (!refused.code.empty()) {
        WriteFault(res, json, refused);
    } else {
        const AnswerContext context = ContextOf(co);
        res.status = 200;
        res.set_content(co.Snapshot()->UploadAnswer(json, indexes, context),
                        json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8");
    }
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

// Returns false, with nothing published, for an unknown entity, an Id the company does not have,
// an unknown action, or an accident the company declines.
bool Sandbox::Impl::Stage(Realm& co, const std::string& action, const std::string& entity,
                          const std::string& id)
{
    const int type = EntityIndex(entity);
    if (type < 0) {
        return false;
    }
    const long long when = EpochNowCeil();
    return Mutate(co, [&](Company& company) {
        const long index = company.IndexOfId(type, id);
        if (index < 0) {
            return false;
        }
        if (action == "delete") {
            return company.StageDelete(type, index, when);
        }
        if (action == "edit") {
            return company.StageEdit(type, index, when);
        }
        // Any action other than delete or edit counts only when it is "deactivate".
        return action == "deactivate" && company.StageDeactivate(type, index, when);
    });
}

void Sandbox::Impl::AccidentControl(const httplib::Request& req, httplib::Response& res)
{
    // The usage text is sent with a 405 for a wrong method and with a 400 for bad arguments.
    static const char* usage =
        "POST /_sandbox/accident?action=delete|edit|deactivate&entity=E&id=N[&realm=ID]\n";
    if (req.method != "POST") {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content(usage, "text/plain;charset=UTF-8");
        return;
    }
    const std::string action = req.get_param_value("action"), entity = req.get_param_value("entity"),
                      id = req.get_param_value("id");
    // Arguments are checked before a realm is chosen, so a bad request gets the usage text
    // whatever realm it names.
    if ((action != "delete" && action != "edit" && action != "deactivate") || EntityIndex(entity) < 0 ||
        id.empty()) {
        res.status = 400;
        res.set_content(std::string("action, entity or id missing or unknown; ") + usage,
                        "text/plain;charset=UTF-8");
        return;
    }
    // Which company has the accident.
    Realm* co = ControlRealm(req, res);
    if (!co)
        return;
    const bool done = Stage(*co, action, entity, id);
    std::string body = "{\"action\":\"" + action + "\",\"entity\":\"";
    // The echoed entity name is taken from the entity list by index, not from the query text; the
    // id is echoed escaped as sent.
    AppendJsonEscaped(body, AllEntities()[static_cast<std::size_t>(EntityIndex(entity))]);
    body += "\",\"id\":\"";
    AppendJsonEscaped(body, id);
    body += "\",\"done\":" + std::string(done ? "true" : "false") + ",\"time\":\"" + Time() + "\"}";
    // An accident that could not be staged answers 404 with done false.
    Json(res, done ? 200 : 404, body);
}

bool Sandbox::DeleteRecord(const std::string& entity, const std::string& id)
{
    // The C++ calls stage accidents on the first realm only.
    return m_impl->Stage(*m_impl->realms.front(), "delete", entity, id);
}

bool Sandbox::EditRecord(const std::string& entity, const std::string& id)
{
    return m_impl->Stage(*m_impl->realms.front(), "edit", entity, id);
}

bool Sandbox::DeactivateRecord(const std::string& entity, const std::string& id)
{
    return m_impl->Stage(*m_impl->realms.front(), "deactivate", entity, id);
}

} // namespace qbo
