// The user's own presets managed from the page: renamed or moved with every other byte of their file
// kept, never over another preset without the user's word, refused as a save refuses; deleted into
// the desktop's trash; a saved or renamed preset listed at once where a reading of the folder lists
// it; names trimmed.

#include "platform/Trash.h"
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace
{
using Varo::Preset;
using Varo::PresetManager;

// Builds a preset with two states of two points each; firstFreq goes into the first point of both
// states, so a test can tell afterwards whose content survived (111 against 222 below).
Preset presetNamed (const juce::String& name, const juce::StringArray& category = { "User" }, float firstFreq = 100.0f)
{
    Preset preset;
    preset.name = name;
    preset.categoryPath = category;
    preset.numPoints = 2;
    using Point = Varo::EqPoint;
    preset.states.add (juce::Array<Point> { Point { firstFreq, 1.0f, 3.0f, 0.0f, 0 }, Point { 2000.0f, 0.7f, -2.5f, 0.3f, 4 } });
    preset.states.add (juce::Array<Point> { Point { firstFreq, 1.0f, -3.0f, 0.0f, 0 }, Point { 4000.0f, 1.5f, 1.25f, 0.0f, 2 } });
    return preset;
}

std::string readBytes (const juce::File& file)
{
    // Binary mode keeps carriage returns and a leading byte-order mark, so comparisons see the
    // file exactly as stored.
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    // Category folders such as "Vocals" or "My Stuff" may not exist yet, so the parent is created
    // before the stream opens.
    file.getParentDirectory().createDirectory();
    // Binary mode stops the platform from translating line endings, which the byte-for-byte
    // expectations depend on.
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out << bytes;
}

//==============================================================================
struct TextCase
{
    const char* description;
    // The whole file text handed to withNameAndCategory, which edits it as text rather than
    // reparsing and rewriting it.
    std::string document;
    const char* name;
    juce::StringArray category;
    std::string expected; // empty: refused
};

// Lets gtest name each parameter by its description instead of dumping the document bytes in the
// test output.
void PrintTo (const TextCase& c, std::ostream* os) { *os << c.description; }

class PresetFileText : public ::testing::TestWithParam<TextCase> {};

// withNameAndCategory returns an empty optional when it refuses; an empty expected string marks
// the cases where that refusal is required.
TEST_P (PresetFileText, ChangesTheNameAndTheCategoryAndNoOtherByte)
{
    const auto& c = GetParam();
    const auto edited = Varo::withNameAndCategory (c.document, juce::String::fromUTF8 (c.name), c.category);

    if (c.expected.empty())
    {
        EXPECT_FALSE (edited.has_value());
        return;
    }

    ASSERT_TRUE (edited.has_value());
    // The edit must equal the expected text exactly, so any reformatting or reordered key fails
    // here.
    EXPECT_EQ (*edited, c.expected);
    juce::String whyNot;
    // A text match alone could hide broken JSON, so the edited bytes must also read back as a
    // preset carrying the new name.
    const auto read = Varo::readOutsidePreset (edited->data(), edited->size(), whyNot);
    ASSERT_TRUE (read.has_value()) << whyNot;
    EXPECT_EQ (read->name, juce::String::fromUTF8 (c.name));
}

// First folds any CRLF into LF so the second replace cannot double it: "a\r\nb" becomes "a\nb" and
// then "a\r\nb", not "a\r\r\nb".
std::string written (const Preset& p) { return Varo::presetToJson (p).replace ("\r\n", "\n").replace ("\n", "\r\n").toStdString(); }

Preset withModulation (Preset p)
{
    // The modulation object has its own "name" key, so the edit must touch only the preset's name
    // and keep this nested one.
    p.modulation = juce::JSON::parse (R"({"lfos": [{"id": 1, "rate": 2.5, "targets": [{"targetId": "morph", "depth": 0.5}]}], "name": "not the preset's"})");
    return p;
}

// Keys are not in the order this plug-in writes, and "extra" holds a second "name"; both must come
// through an edit untouched.
const std::string compact = R"({"preset":{"categoryPath":["User"],"name":"Old","numPoints":2,"states":[[{"freq":100}],[{"freq":200}]],"extra":{"name":"inner"}}})";

// The first two cases compare an edited saved file with a fresh save of the renamed preset; the
// last four must all be refused.
INSTANTIATE_TEST_SUITE_P (Table, PresetFileText, ::testing::Values (
    // As this plug-in writes it: the edit gives exactly what saving the renamed preset writes.
    TextCase { "a saved file, renamed and moved", written (withModulation (presetNamed ("Old"))), "New", { "Vocals", "Lead" },
               written (withModulation (presetNamed ("New", { "Vocals", "Lead" }))) },
    TextCase { "a saved file, renamed only", written (presetNamed ("Quick B")), "Quick C", { "User" }, written (presetNamed ("Quick C")) },
    TextCase { "compact text, keys in another order, a name inside another object", compact, "New", { "Vocals" },
               R"({"preset":{"categoryPath":["Vocals"],"name":"New","numPoints":2,"states":[[{"freq":100}],[{"freq":200}]],"extra":{"name":"inner"}}})" },
    TextCase { "line feeds only, odd spacing and a byte-order mark",
               "\xef\xbb\xbf{ \"preset\" :\n  {\n    \"name\"  :  \"Old\" ,\n    \"categoryPath\": [\n      \"User\"\n    ],\n    \"states\": []\n  }\n}\n",
               "New", { "A", "B" },
               "\xef\xbb\xbf{ \"preset\" :\n  {\n    \"name\"  :  \"New\" ,\n    \"categoryPath\": [\n      \"A\",\n      \"B\"\n    ],\n    \"states\": []\n  }\n}\n" },
    TextCase { "no name: it comes first; no category: none is added", R"({"preset": {"numPoints": 2}})", "New", { "User" },
               R"({"preset": {"name": "New", "numPoints": 2}})" },
    TextCase { "a name that needs escapes", compact, "Say \"hi\" \\ \xc3\xa9t\xc3\xa9", { "User" },
               R"({"preset":{"categoryPath":["User"],"name":)" + juce::JSON::toString (juce::var (juce::String::fromUTF8 ("Say \"hi\" \\ \xc3\xa9t\xc3\xa9"))).toStdString()
                   + R"(,"numPoints":2,"states":[[{"freq":100}],[{"freq":200}]],"extra":{"name":"inner"}}})" },
    TextCase { "not a preset document", "[1, 2]", "New", { "User" }, "" },
    TextCase { "a preset that is not an object", R"({"preset": "x"})", "New", { "User" }, "" },
    TextCase { "something after the document", compact + " x", "New", { "User" }, "" },
    TextCase { "cut short", compact.substr (0, 40), "New", { "User" }, "" }));

//==============================================================================
class ManageUserPresets : public ::testing::Test
{
protected:
    void write (const juce::String& relative, const std::string& bytes) { writeBytes (folders.userPresets().getChildFile (relative), bytes); }
    juce::File user (const juce::String& relative) const { return folders.userPresets().getChildFile (relative); }

    /** The list after the factory presets, "category : name". */
    static juce::StringArray userEntries (const PresetManager& manager)
    {
        juce::StringArray entries;
        const auto presets = manager.getPresets();
        const auto files = manager.getPresetFiles();

        // Entries with an empty File are skipped, which leaves out the factory presets; a nested
        // category shows as "A/B".
        for (size_t i = 0; i < presets.size(); ++i)
            if (files[i] != juce::File())
                entries.add (presets[i]->categoryPath.joinIntoString ("/") + " : " + presets[i]->name);

        return entries;
    }

    /** What a fresh reading of the folder lists. */
    static juce::StringArray rereadEntries()
    {
        // A new manager scans the folder from scratch, so comparing with it checks that the live
        // list is ordered as a fresh reading orders it.
        PresetManager fresh;
        fresh.loadFactoryPresets();
        return userEntries (fresh);
    }

    // Gives each test its own user presets folder and trash folder, and a tree() snapshot of them.
    VaroTest::TempUserFolders folders;
};

TEST_F (ManageUserPresets, RenameAndMoveKeepEveryOtherByteAndListItAtOnceWhereTheFolderDoes)
{
    write ("User/Old.json", compact);
    write ("User/Zeta.json", written (presetNamed ("Zeta")));
    write ("Vocals/Alpha.json", written (presetNamed ("Alpha", { "Vocals" })));
    write ("Vocals/Omega.json", written (presetNamed ("Omega", { "Vocals" })));
    PresetManager manager;
    manager.loadFactoryPresets();
    juce::String replaces;

    // Moves the preset from User to Vocals and renames it; false means the user has not agreed to
    // replace another preset.
    ASSERT_TRUE (manager.renameUserPreset ("Old", "User", "Beta", "Vocals", false, replaces).wasOk());
    EXPECT_FALSE (user ("User/Old.json").exists());
    // The new file must hold the original compact text with only name and category changed, not a
    // fresh serialisation.
    EXPECT_EQ (readBytes (user ("Vocals/Beta.json")), *Varo::withNameAndCategory (compact, "Beta", { "Vocals" }));
    // Beta lands between Alpha and Omega at once, without a rescan.
    EXPECT_EQ (userEntries (manager), juce::StringArray ({ "User : Zeta", "Vocals : Alpha", "Vocals : Beta", "Vocals : Omega" }));
    EXPECT_EQ (userEntries (manager), rereadEntries());
    EXPECT_EQ (manager.findPreset ("Beta")->categoryPath, juce::StringArray ("Vocals"));

    // A name whose file name is the same ("A B" and "A-B" are both "A-B.json"): the file is written anew in place.
    ASSERT_TRUE (manager.renameUserPreset ("Beta", "Vocals", "A B", "Vocals", false, replaces).wasOk());
    // Both names map to "A-B.json", so the rename rewrites the same file instead of creating one
    // and deleting the other.
    ASSERT_TRUE (manager.renameUserPreset ("A B", "Vocals", "A-B", "Vocals", false, replaces).wasOk());
    EXPECT_EQ (readBytes (user ("Vocals/A-B.json")), *Varo::withNameAndCategory (compact, "A-B", { "Vocals" }));
    EXPECT_EQ (userEntries (manager), juce::StringArray ({ "User : Zeta", "Vocals : A-B", "Vocals : Alpha", "Vocals : Omega" }));
    EXPECT_EQ (userEntries (manager), rereadEntries());

    // Nothing left behind: no temporary file, no old file.
    juce::StringArray names;
    // Lists every file recursively, so a leftover temporary or old file would show up as an extra
    // entry.
    for (const auto& f : folders.userPresets().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (folders.userPresets()));
    // StringArray::sort takes ignoreCase; false sorts case-sensitively so the comparison is
    // deterministic.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "User/Zeta.json", "Vocals/A-B.json", "Vocals/Alpha.json", "Vocals/Omega.json" }));
}

struct Refusal
{
    const char* description;
    const char* name;
    const char* category;
    const char* newName;
    const char* newCategory;
    const char* error;
};

void PrintTo (const Refusal& r, std::ostream* os) { *os << r.description; }

// Combines the folder fixture with a table parameter so every refusal starts from the same two
// user presets.
class RenameRefusals : public ManageUserPresets, public ::testing::WithParamInterface<Refusal> {};

TEST_P (RenameRefusals, ChangeNothing)
{
    write ("User/Mine.json", written (presetNamed ("Mine")));
    write ("User/Other.json", written (presetNamed ("Other")));
    PresetManager manager;
    manager.loadFactoryPresets();
    // Snapshots the folders and the list before the call, so the checks after it can require that
    // nothing changed on disk or in memory.
    const auto before = folders.tree();
    const auto listed = userEntries (manager);
    juce::String replaces;

    const auto result = manager.renameUserPreset (juce::String::fromUTF8 (GetParam().name), GetParam().category,
                                                  juce::String::fromUTF8 (GetParam().newName), GetParam().newCategory, false, replaces);
    // The exact message is compared, because the page shows it to the user.
    EXPECT_EQ (result.getErrorMessage(), juce::String::fromUTF8 (GetParam().error));
    EXPECT_EQ (folders.tree(), before);
    EXPECT_EQ (userEntries (manager), listed);
}

// Covers a blank name, a clash with a factory name, categories that leave the user folder,
// renaming a factory preset, a wrong source category and an unconfirmed replace.
INSTANTIATE_TEST_SUITE_P (Table, RenameRefusals, ::testing::Values (
    Refusal { "a name of blanks", "Mine", "User", "   ", "User", "Preset name cannot be empty" },
    Refusal { "a factory preset's name", "Mine", "User", "Comb Filter", "User", "\u201CComb Filter\u201D is already a preset in Creative: choose another name." },
    Refusal { "a category leading out", "Mine", "User", "Mine", "../../Escape", "Failed to create directory: invalid category" },
    Refusal { "an absolute category", "Mine", "User", "Mine", "/tmp", "Failed to create directory: invalid category" },
    Refusal { "a factory preset", "Comb Filter", "Creative", "Mine 2", "User", "\u201C" "Comb Filter\u201D is not one of your presets in Creative." },
    Refusal { "a preset not in that category", "Mine", "Vocals", "Mine 2", "User", "\u201CMine\u201D is not one of your presets in Vocals." },
    Refusal { "another preset's file, unconfirmed", "Mine", "User", "Other", "User", "Saving would replace the preset \"Other\"" }));

TEST_F (ManageUserPresets, AnotherPresetIsReplacedOnlyOnTheUsersWordAndAChangedFileIsLeftAlone)
{
    write ("User/Mine.json", written (presetNamed ("Mine", { "User" }, 111.0f)));
    write ("Vocals/Other.json", written (presetNamed ("Other", { "Vocals" }, 222.0f)));
    PresetManager manager;
    manager.loadFactoryPresets();
    juce::String replaces;

    // Without confirmation the rename fails and reports through replaces the name it would
    // overwrite, so the caller can ask the user.
    EXPECT_TRUE (manager.renameUserPreset ("Mine", "User", "Other", "Vocals", false, replaces).failed());
    EXPECT_EQ (replaces, "Other");
    ASSERT_TRUE (manager.renameUserPreset ("Mine", "User", "Other", "Vocals", true, replaces).wasOk());
    EXPECT_EQ (userEntries (manager), juce::StringArray ("Vocals : Other"));
    // 111 came from Mine and 222 from Other, so this shows Mine's content replaced Other rather
    // than the reverse.
    EXPECT_EQ (manager.findPreset ("Other")->states[0][0].freq, 111.0f);
    EXPECT_FALSE (user ("User/Mine.json").exists());

    // The file changed on disk since it was read (another name in it): nothing is renamed or deleted.
    write ("Vocals/Other.json", written (presetNamed ("Someone Else", { "Vocals" })));
    const auto before = folders.tree();
    // Both operations must detect the mismatch before touching anything; tree() then proves no
    // file moved or vanished.
    EXPECT_TRUE (manager.renameUserPreset ("Other", "Vocals", "Third", "Vocals", false, replaces).getErrorMessage().contains ("has changed on disk"));
    EXPECT_TRUE (manager.deleteUserPreset ("Other", "Vocals").getErrorMessage().contains ("has changed on disk"));
    EXPECT_EQ (folders.tree(), before);
}

TEST_F (ManageUserPresets, ADeletedPresetGoesToTheTrashUnderAFreeName)
{
    PresetManager manager;
    manager.loadFactoryPresets();

    // Deletes the same file three times to check that the trash never overwrites an earlier entry.
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE (round);
        write ("My Stuff/Gone.json", written (presetNamed ("Gone", { "My Stuff" })));
        // The file was written behind the manager's back, so a rescan is needed before it can be
        // deleted by name.
        manager.rescanUserPresets();
        const auto bytes = readBytes (user ("My Stuff/Gone.json"));

        ASSERT_TRUE (manager.deleteUserPreset ("Gone", "My Stuff").wasOk());
        EXPECT_FALSE (user ("My Stuff/Gone.json").exists());
        EXPECT_EQ (manager.findPreset ("Gone"), nullptr);

        // Round 1 expects "Gone.json"; rounds 2 and 3 expect "Gone.2.json" and "Gone.3.json".
        const auto name = round == 1 ? juce::String ("Gone.json") : "Gone." + juce::String (round) + ".json";
        EXPECT_EQ (readBytes (folders.trash().getChildFile ("files/" + name)), bytes);
        const auto info = readBytes (folders.trash().getChildFile ("info/" + name + ".trashinfo"));
        const auto path = Varo::Platform::trashInfoPath (user ("My Stuff/Gone.json").getFullPathName().toStdString()).toStdString();
        // Escapes regex metacharacters in the path so it matches literally; the info file must
        // hold exactly the header, Path and a DeletionDate of the form YYYY-MM-DDTHH:MM:SS.
        EXPECT_TRUE (std::regex_match (info, std::regex ("\\[Trash Info\\]\nPath=" + std::regex_replace (path, std::regex ("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")
                                                         + "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
            << info;
        // The space in "My Stuff" must appear percent-encoded in the recorded path.
        EXPECT_NE (path.find ("My%20Stuff/Gone.json"), std::string::npos);
    }

    // After the last round nothing named Gone is listed, so deleting it again must fail.
    EXPECT_TRUE (manager.deleteUserPreset ("Gone", "My Stuff").failed()) << "not listed any more";
}

TEST_F (ManageUserPresets, ASavedPresetIsListedAtOnceWhereTheFolderListsIt)
{
    PresetManager manager;
    manager.loadFactoryPresets();

    // Saved out of order so the listing, not the save order, decides positions; "Snare 2" must
    // come before "Snare 10".
    for (const auto* name : { "Snare 10", "Kick", "Snare 2", "Alpha" })
    {
        manager.createWorkingPreset (name, 2);
        ASSERT_TRUE (manager.saveWorkingPreset ("Drums").wasOk());
    }

    manager.createWorkingPreset ("Top", 2);
    ASSERT_TRUE (manager.saveWorkingPreset ("").wasOk());
    manager.createWorkingPreset ("Deep", 2);
    ASSERT_TRUE (manager.saveWorkingPreset ("A/B").wasOk());

    // Expected order: nested "A/B" first, then Drums, and the empty category last.
    EXPECT_EQ (userEntries (manager), juce::StringArray ({ "A/B : Deep", "Drums : Alpha", "Drums : Kick", "Drums : Snare 2", "Drums : Snare 10", " : Top" }));
    EXPECT_EQ (userEntries (manager), rereadEntries());
}

TEST_F (ManageUserPresets, NamesAreTrimmedAndBlankOnesRefused)
{
    PresetManager manager;
    manager.loadFactoryPresets();

    manager.createWorkingPreset ("  My Vocal  ", 2);
    // Surrounding blanks are trimmed and the inner space becomes a hyphen in the file name.
    EXPECT_EQ (manager.getWorkingPresetFile ("User"), user ("User/My-Vocal.json"));
    ASSERT_TRUE (manager.saveWorkingPreset ("User").wasOk());
    EXPECT_EQ (Varo::readPresetFile (user ("User/My-Vocal.json"))->name, "My Vocal");
    EXPECT_EQ (manager.getWorkingPreset()->name, "My Vocal");

    // "My Vocal" again is the same preset: asked about, not listed twice.
    manager.createWorkingPreset ("My Vocal", 2);
    // Saving the same name into the same category asks first; without confirmation the save fails
    // and the list keeps one entry.
    EXPECT_EQ (manager.presetReplacedBySave ("User"), "My Vocal");
    EXPECT_TRUE (manager.saveWorkingPreset ("User").failed());
    EXPECT_EQ (userEntries (manager), juce::StringArray ("User : My Vocal"));

    // Tabs and line feeds count as blank too, not only spaces.
    for (const auto* blank : { "   ", "\t", " \n " })
    {
        manager.createWorkingPreset (blank, 2);
        EXPECT_EQ (manager.saveWorkingPreset ("User").getErrorMessage(), "Preset name cannot be empty");
    }

    // Had the three-space name been saved, its file would be "---.json"; its absence confirms
    // nothing was written.
    EXPECT_FALSE (user ("User/---.json").exists());
    EXPECT_EQ (userEntries (manager), juce::StringArray ("User : My Vocal"));
}
} // namespace
