// The JSON loader on arbitrary bytes: the text and stream forms agree, a failed load leaves the
// root as it was, a loaded document can be walked completely through wxJSONValue, and writing it
// out and loading it again gives the same document. The backup's JSON saver, which reads answers
// without building a document, agrees with the loader on every document it loads: the structured
// file is the styled text of the loaded document (a repeated member name is one member there) and
// the record count is the one read from the document.

#include <string>

#include <wx/filename.h>
#include <wx/mstream.h>

#include "Common/JSONValue.h"
#include "FuzzSupport.h"
#include "QBCommon/QBOnline.h"
#include "backup/JSONStyledWriter.h"
#include "backup/ResponseSavers.h"

namespace {

using Json = wxJSONValue::Json;

void Walk(const wxJSONValue& value, int depth)
{
    FUZZ_CHECK(depth <= wxJSONFile::MaxDepth + 1);
    const wxJSONType type = value.GetType();
    FUZZ_CHECK(type != wxJSONTYPE_INVALID);
    switch (type) {
    case wxJSONTYPE_OBJECT: {
        const auto members = value.GetMembers();
        FUZZ_CHECK(static_cast<int>(members.size()) == value.Size());
        FUZZ_CHECK(value.GetMemberNames().size() == members.size());
        for (const auto& [name, member] : members) {
            // Looking a member up by its own name finds that very member.
            FUZZ_CHECK(value.HasMember(name));
            FUZZ_CHECK(&value[name].Node() == &member.Node());
            Walk(member, depth + 1);
        }
        FUZZ_CHECK(!value.ItemAt(0).IsValid());
        break;
    }
    case wxJSONTYPE_ARRAY: {
        const int size = value.Size();
        FUZZ_CHECK(size >= 0);
        for (int i = 0; i < size; ++i)
            Walk(value.ItemAt(static_cast<size_t>(i)), depth + 1);
        FUZZ_CHECK(!value.ItemAt(static_cast<size_t>(size)).IsValid());
        FUZZ_CHECK(!value["x"].IsValid());
        break;
    }
    case wxJSONTYPE_STRING: {
        const std::string& bytes = value.Node().get_ref<const std::string&>();
        // Strings are valid UTF-8 (the reader refuses anything else), so no text is lost.
        FUZZ_CHECK(value.AsString().utf8_string() == bytes);
        break;
    }
    default:
        FUZZ_CHECK(value.Size() == -1);
        (void)value.AsString();
        (void)value.AsInt();
        (void)value.AsInt64();
        (void)value.AsUInt64();
        (void)value.AsDouble();
        (void)value.AsBool();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const wxJSONValue sentinel(Json("untouched"));
    wxJSONValue fromText = sentinel;
    const bool textOk = wxJSONFile::LoadFromText(text, fromText);

    wxMemoryInputStream stream(data, size);
    wxJSONValue fromStream = sentinel;
    const bool streamOk = wxJSONFile::LoadFromFile(stream, fromStream);

    FUZZ_CHECK(textOk == streamOk);
    if (!textOk) {
        FUZZ_CHECK(&fromText.Node() == &sentinel.Node());
        FUZZ_CHECK(&fromStream.Node() == &sentinel.Node());
        return 0;
    }
    FUZZ_CHECK(fromText.Node() == fromStream.Node());
    Walk(fromText, 0);

    // What was read can be written and read again unchanged.
    wxJSONValue again;
    FUZZ_CHECK(wxJSONFile::LoadFromText(fromText.Node().dump(), again));
    FUZZ_CHECK(again.Node() == fromText.Node());

    static const std::string folder = tk::fuzz::Home() + "/saver";
    static const bool folderMade = wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    FUZZ_CHECK(folderMade);
    const wxFileName response(folder, "response.txt");
    tk::fuzz::WriteFile(response.GetFullPath().utf8_string(), data, size);
    wxFileName output;
    output.AssignDir(folder);
    output.SetName("page");
    for (const bool structured : {false, true}) {
        int count = -7;
        FUZZ_CHECK(tk::SaveJSONResponse(response, output, count, structured));
        std::string expected = text;
        if (structured) {
            expected.clear();
            tk::AppendStyledJSON(fromText.Node(), expected);
        }
        FUZZ_CHECK(tk::fuzz::ReadFile(folder + "/page.json") == expected);
        int found = 0;
        FUZZ_CHECK(count == (QBOnline::ReadQueryNumResults(fromText, found) ? found : -7));
    }
    return 0;
}
