/*
 * Keeps the preset list and the working preset that the editor changes. The list holds factory
 * presets, which have no file, ahead of user presets read from the user preset folder, each tied
 * to its file. The working preset is an immutable snapshot: an edit copies it under stateLock,
 * changes the copy, then publishes a new snapshot. editLock is taken before stateLock and
 * serialises whole edits, while readers take only stateLock. Saving, renaming and deleting check
 * where a file may go, write through a temporary file, then update the list in the order a folder
 * scan gives. Log lines wait until a sink is set and factory presets are loaded.
 */
#include "presets/PresetManager.h"

#include "platform/Trash.h"
#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetJson.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace Varo
{
namespace
{
    // enterEditFrom appends this only when the name does not already end with it, so editing "Warm
    // (edited)" keeps one suffix.
    const juce::String editedSuffix { " (edited)" };

    // Both slashes separate on every platform, so "A\B" and "A/B" give the same pieces.
    bool isSeparator (juce::juce_wchar c) noexcept { return c == '/' || c == '\\'; }

    /** The category as the preset records it: split at every separator, empty pieces kept. */
    juce::StringArray categoryPathOf (const juce::String& category)
    {
        // Example: "A//B" gives "A", "", "B", and "A/" gives "A", "".
        juce::StringArray pieces;

        // An empty category is no pieces at all, not one empty piece.
        if (category.isEmpty())
            return pieces;

        // Each piece is cut out whole: growing it a character at a time copies it every time.
        auto start = category.getCharPointer();

        // start marks where the current piece begins; each separator closes that piece and moves
        // start past the separator.
        for (auto p = start; ! p.isEmpty(); ++p)
        {
            if (isSeparator (*p))
            {
                pieces.add (juce::String (start, p));
                start = p + 1;
            }
        }

        // The text after the last separator is a piece too, even when it is empty.
        pieces.add (juce::String (start));
        return pieces;
    }

    /** The folder names a category stands for, or nothing when it would lead outside the user
        preset folder (absolute, home-relative, drive-qualified, "." or ".." pieces). */
    std::optional<juce::StringArray> folderNamesOf (const juce::String& category)
    {
        // A leading separator or '~' would make the path absolute or home-relative.
        if (category.isNotEmpty())
        {
            const auto first = category[0];

            if (isSeparator (first) || first == '~')
                return std::nullopt;

            // A letter followed by ':' would name a drive, as in "C:Bass".
            if (category.length() >= 2 && juce::CharacterFunctions::isLetter (first) && category[1] == ':')
                return std::nullopt;
        }

        juce::StringArray names;

        for (const auto& piece : categoryPathOf (category))
        {
            // Empty pieces become no folder, so "A//B" and "A/B" lead to the same place.
            if (piece.isEmpty())
                continue;

            // Any "." or ".." piece, or one starting with '~', refuses the whole category rather
            // than dropping that piece.
            if (piece == "." || piece == ".." || piece.startsWithChar ('~'))
                return std::nullopt;

            names.add (piece);
        }

        return names;
    }

    // Filled in by resolveTarget and read by createFolders and the save and rename steps that
    // follow.
    struct SaveTarget
    {
        juce::File userPresets;
        juce::Array<juce::File> folderChain; // each folder below userPresets, outermost first
        // The innermost folder of the chain, which is userPresets itself for an empty category.
        juce::File folder;
        // The preset file: the sanitised stem plus ".json" inside folder.
        juce::File file;
    };

    /** Where a preset named stem goes for this category; a failed Result says why it may not. */
    juce::Result resolveTarget (const juce::String& category, const juce::String& stem, SaveTarget& target)
    {
        // Fails when there is no user folder, when the text is not valid UTF-8, when a piece would
        // leave the folder, or when a name or path exceeds the system's limits.
        target.userPresets = PresetManager::getUserPresetsDirectory();

        // An empty File means the roaming application data folder could not be found.
        if (target.userPresets == juce::File())
            return juce::Result::fail ("Failed to create directory: user folder unavailable");

        // Text from the page that is not well-formed UTF-8 never becomes a path.
        const auto folderNames = Platform::isValidUtf8 (category) && Platform::isValidUtf8 (stem) ? folderNamesOf (category)
                                                                                                   : std::nullopt;

        // A stem starting with '~' is refused for the same reason a category piece is.
        if (! folderNames.has_value() || stem.startsWithChar ('~'))
            return juce::Result::fail ("Failed to create directory: invalid category");

        // The name becomes a file name, which the system holds up to NAME_MAX bytes.
        if (stem.getNumBytesAsUTF8() + 5 > (size_t) NAME_MAX)
            return juce::Result::fail ("Preset name is too long: at most " + juce::String (NAME_MAX - 5) + " bytes");

        // A path the system cannot hold fails as creating it would, before any work on it: each
        // folder of the chain is a path of its own, and thousands of them would take quadratic time.
        auto pathBytes = target.userPresets.getFullPathName().getNumBytesAsUTF8() + stem.getNumBytesAsUTF8() + 6;

        // pathBytes counts the folder path, the stem, 5 for ".json" and 1 for its separator, then
        // each folder name plus its separator. Example: a 40-byte folder path, category "Bass" and
        // stem "Deep" give 40 + 4 + 6 + 4 + 1 = 55.
        for (const auto& name : *folderNames)
            pathBytes += name.getNumBytesAsUTF8() + 1;

        // At or above PATH_MAX the save fails with the system's message for ENAMETOOLONG, before
        // any folder is made.
        if (pathBytes >= (size_t) PATH_MAX)
            return juce::Result::fail ("Failed to create directory: " + juce::String (std::strerror (ENAMETOOLONG)));

        // Each step of the chain is recorded so that createFolders can make the folders outermost
        // first.
        target.folder = target.userPresets;

        for (const auto& name : *folderNames)
        {
            target.folder = Platform::appendPathElement (target.folder, name);
            target.folderChain.add (target.folder);
        }

        target.file = Platform::appendPathElement (target.folder, stem + ".json");

        // A second check on the built path: the folder must be userPresets or lie below it, and
        // the file must lie directly inside the folder.
        const auto folderInside = target.folder == target.userPresets
                               || Platform::isStrictlyInside (target.folder, target.userPresets);

        if (! folderInside || ! Platform::isStrictlyInside (target.file, target.folder))
            return juce::Result::fail ("Failed to create directory: invalid category");

        return juce::Result::ok();
    }

    /** Creates the missing folders of the chain, outermost first, and records which it made. */
    juce::Result createFolders (const SaveTarget& target, juce::Array<juce::File>& created)
    {
        // The chain starts two levels above userPresets: the base folder, then "Varo", then "User
        // Presets", then the category folders. Folders that already exist are skipped, and only
        // the ones made here are recorded.
        const auto varo = target.userPresets.getParentDirectory();
        juce::Array<juce::File> chain { varo.getParentDirectory(), varo, target.userPresets };
        chain.addArray (target.folderChain);

        for (const auto& folder : chain)
        {
            if (folder.isDirectory())
                continue;

            // The first failure stops the chain; created then lists exactly the folders this call
            // made, which the caller removes.
            if (auto result = folder.createDirectory(); result.failed())
                return result;

            created.add (folder);
        }

        return juce::Result::ok();
    }

    // Walks backwards, innermost first, so each parent is already empty of its just-made child
    // when its turn comes.
    void removeFolders (const juce::Array<juce::File>& created)
    {
        for (int i = created.size(); --i >= 0;)
            if (created.getReference (i).isDirectory())
                created.getReference (i).deleteFile(); // rmdir: leaves a folder that is not empty
    }

    /** Writes a hidden file beside target, then renames it over target: target is either left as it
        was or replaced by the complete new content. */
    bool writeFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
    {
        // A folder in the target's place cannot be replaced by a file: nothing is written.
        if (target.isDirectory())
            return false;

        const auto folder = target.getParentDirectory();
        juce::File temp;

        // A random hidden name in the target's own folder, drawn again until no file has it.
        // Keeping it in the same folder lets rename replace the target in one step.
        do
        {
            temp = Platform::appendPathElement (folder, ".varo-save-"
                                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                                        + ".tmp");
        } while (temp.exists());

        // False until the callback reports success and the stream's status is still good after
        // flushing.
        auto written = false;

        {
            // The stream is closed at the end of this block, before the rename, so the renamed
            // file is complete and no longer open.
            juce::FileOutputStream out (temp);

            if (out.openedOk())
            {
                written = write (out);
                out.flush();
                written = written && out.getStatus().wasOk();
            }
        }

       #if JUCE_WINDOWS
        // On Windows replaceFileIn puts the temporary file in the target's place; elsewhere
        // std::rename replaces an existing target in one step.
        const auto renamed = written && temp.replaceFileIn (target);
       #else
        const auto renamed = written && std::rename (temp.getFullPathName().toRawUTF8(),
                                                     target.getFullPathName().toRawUTF8()) == 0;
       #endif

        // Whenever the write or the rename fails the temporary file is removed and the target
        // keeps its old content.
        if (! renamed)
            temp.deleteFile();

        return renamed;
    }

    /** Text with CRLF line endings, as a preset file is written. */
    bool writeFileAtomically (const juce::File& target, const juce::String& text)
    {
        // UTF-8 without a byte-order mark (both flags false), with each line break written as
        // CRLF.
        return writeFileAtomically (target, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, "\r\n"); });
    }

    /** Bytes as they are. */
    bool writeBytesAtomically (const juce::File& target, const std::string& bytes)
    {
        // The bytes go out unchanged, so a renamed preset keeps every byte withNameAndCategory
        // left alone.
        return writeFileAtomically (target, [&bytes] (juce::OutputStream& out) { return out.write (bytes.data(), bytes.size()); });
    }

    /** The order a scan of the user preset folder lists two files below it in: folder by folder, each
        folder's names in natural order (then by their bytes). */
    bool listedBefore (const juce::File& a, const juce::File& b, const juce::File& userPresets)
    {
        // skip drops the userPresets path and its separator; the rest splits at "/" into folder
        // names and the file name. Example: ".../User Presets/Bass/Deep.json" gives "Bass",
        // "Deep.json".
        const auto skip = userPresets.getFullPathName().length() + 1;
        const auto pa = juce::StringArray::fromTokens (a.getFullPathName().substring (skip), "/", {});
        const auto pb = juce::StringArray::fromTokens (b.getFullPathName().substring (skip), "/", {});

        for (int i = 0; i < juce::jmin (pa.size(), pb.size()); ++i)
        {
            if (pa[i] == pb[i])
                continue;

            // The first differing piece decides, in natural order ("Pad 2" before "Pad 10"); when
            // the natural comparison calls them equal, byte order decides.
            const auto natural = pa[i].compareNatural (pb[i]);
            return natural != 0 ? natural < 0 : pa[i].toStdString() < pb[i].toStdString();
        }

        // When every shared piece is equal, the path with fewer pieces comes first.
        return pa.size() < pb.size();
    }

    // openQuote and closeQuote surround a preset's name in the messages below.
    const juce::String openQuote { juce::CharPointer_UTF8 ("\xe2\x80\x9c") }, closeQuote { juce::CharPointer_UTF8 ("\xe2\x80\x9d") };

    // An empty path is shown as "Uncategorised", otherwise the pieces are joined with " / ".
    juce::String shownCategory (const juce::StringArray& categoryPath)
    {
        return categoryPath.isEmpty() ? juce::String ("Uncategorised") : categoryPath.joinIntoString (" / ");
    }

    juce::Result notAUserPreset (const juce::String& name, const juce::String& category)
    {
        // An empty category reads as "the user presets"; otherwise its separators are spaced out
        // for the message.
        const auto where = category.isEmpty() ? juce::String ("the user presets") : category.replace ("/", " / ");
        return juce::Result::fail (openQuote + name + closeQuote + " is not one of your presets in " + where + ".");
    }

    /** True when file is a preset document whose "name" is name: the only kind of old file a
        rename may delete. */
    bool isSavedPresetNamed (const juce::File& file, const juce::String& name)
    {
        // A file that cannot be read, does not parse, or holds another name gives false, so a file
        // replaced on disk since it was listed is never deleted.
        const auto text = readPresetFileText (file);

        if (! text.has_value())
            return false;

        const auto preset = parsePresetJson (*text);
        return preset.has_value() && preset->name == name;
    }
} // namespace

//==============================================================================
PresetManager::PresetManager()
{
    // Only user presets are read here; factory presets are added later by loadFactoryPresets.
    // Skipped files are logged but held until a sink is set and factory presets are in.
    auto scan = scanUserPresetFolder (getUserPresetsDirectory());
    presets = entriesOf (scan);
    log (scan.skipped);
}

// Moves each preset out of the scan, so scan.presets is left moved-from while scan.skipped stays
// for logging.
std::vector<PresetManager::Entry> PresetManager::entriesOf (UserPresetScan& scan)
{
    std::vector<Entry> entries;
    entries.reserve (scan.presets.size());

    for (auto& read : scan.presets)
        entries.push_back ({ std::move (read.preset), read.file });

    return entries;
}

void PresetManager::loadFactoryPresets()
{
    // Factory presets are read before any lock is taken.
    std::vector<Entry> loaded;

    for (auto& preset : readFactoryPresets())
        loaded.push_back ({ std::make_shared<const Preset> (std::move (preset)), {} });

    {
        const std::lock_guard<std::mutex> edit (editLock);
        const std::lock_guard<std::mutex> state (stateLock);
        // Factory presets go in front of the first user entry. Since findPreset returns the first
        // match by name, a factory preset wins over a user preset of the same name.
        const auto firstUserPreset = std::find_if (presets.begin(), presets.end(),
                                                   [] (const Entry& e) { return e.file != juce::File(); });
        presets.insert (firstUserPreset, loaded.begin(), loaded.end());
    }

    // ownerReady is set under logLock; held lines are taken out only when a sink exists, and the
    // sink runs after logLock is released.
    juce::StringArray held;
    std::function<void (const juce::String&)> sink;

    {
        const std::lock_guard<std::mutex> lock (logLock);
        ownerReady = true;

        if (logSink)
        {
            sink = logSink;
            held.swapWith (heldLog);
        }
    }

    for (const auto& line : held)
        sink (line);
}

// The scan runs without locks. Factory entries keep their place and every user entry is replaced
// by the scan's.
void PresetManager::rescanUserPresets()
{
    auto scan = scanUserPresetFolder (getUserPresetsDirectory());
    auto entries = entriesOf (scan);
    // Declared before the locks are taken, so the old user entries are destroyed only after both
    // locks are released.
    std::vector<Entry> replaced; // released after the locks

    {
        const std::lock_guard<std::mutex> edit (editLock);
        const std::lock_guard<std::mutex> state (stateLock);
        std::vector<Entry> next;
        next.reserve (presets.size() + entries.size());

        // Factory entries (no file) move to next in order; user entries move to replaced.
        for (auto& entry : presets)
            (entry.file == juce::File() ? next : replaced).push_back (std::move (entry));

        for (auto& entry : entries)
            next.push_back (std::move (entry));

        presets.swap (next);
    }

    log (scan.skipped);
}

// The new sink is stored in every case; held lines are handed to it only when it is set and
// loadFactoryPresets has run.
void PresetManager::setLogSink (std::function<void (const juce::String&)> sink)
{
    juce::StringArray held;

    {
        const std::lock_guard<std::mutex> lock (logLock);
        logSink = sink;

        if (! logSink || ! ownerReady)
            return;

        held.swapWith (heldLog);
    }

    for (const auto& line : held)
        sink (line);
}

// Delivers lines straight to the sink once it is set and ownerReady; until then they are held for
// setLogSink or loadFactoryPresets.
void PresetManager::log (const juce::StringArray& lines)
{
    if (lines.isEmpty())
        return;

    std::function<void (const juce::String&)> sink;

    {
        const std::lock_guard<std::mutex> lock (logLock);

        if (! logSink || ! ownerReady)
        {
            // Example: 150 held lines plus 100 new make 250; removeRange (0, 50) drops the oldest
            // 50, leaving the newest 200.
            heldLog.addArray (lines);

            // Nobody may ever collect them: keep the newest few.
            if (heldLog.size() > 200)
                heldLog.removeRange (0, heldLog.size() - 200);

            return;
        }

        sink = logSink;
    }

    for (const auto& line : lines)
        sink (line);
}

// The first entry with that name, so factory presets come before user presets.
PresetPtr PresetManager::findPreset (const juce::String& name) const
{
    const std::lock_guard<std::mutex> state (stateLock);

    for (const auto& entry : presets)
        if (entry.preset->name == name)
            return entry.preset;

    return nullptr;
}

// "{}" when no preset has the name.
juce::String PresetManager::getPresetJson (const juce::String& name) const
{
    if (const auto preset = findPreset (name))
        return presetToJson (*preset);

    return "{}";
}

// An index outside the list gives a default Preset.
Preset PresetManager::getPreset (int index) const
{
    const std::lock_guard<std::mutex> state (stateLock);

    if (juce::isPositiveAndBelow (index, (int) presets.size()))
        return *presets[(size_t) index].preset;

    return {};
}

int PresetManager::getNumPresets() const
{
    const std::lock_guard<std::mutex> state (stateLock);
    return (int) presets.size();
}

// The snapshots are const and shared, so a caller can read them after the lock is released.
std::vector<PresetPtr> PresetManager::getPresets() const
{
    std::vector<PresetPtr> list;
    const std::lock_guard<std::mutex> state (stateLock);
    list.reserve (presets.size());

    for (const auto& entry : presets)
        list.push_back (entry.preset);

    return list;
}

std::vector<juce::File> PresetManager::getPresetFiles() const
{
    std::vector<juce::File> files;
    const std::lock_guard<std::mutex> state (stateLock);
    files.reserve (presets.size());

    for (const auto& entry : presets)
        files.push_back (entry.file);

    return files;
}

// Built from getPresets, so the vars are made without holding stateLock.
juce::var PresetManager::getPresetEntries() const
{
    juce::Array<juce::var> entries;

    for (const auto& preset : getPresets())
    {
        juce::Array<juce::var> categoryPath;

        for (const auto& piece : preset->categoryPath)
            categoryPath.add (piece);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", preset->name);
        entry->setProperty ("categoryPath", categoryPath);
        entries.add (juce::var (entry));
    }

    return entries;
}

//==============================================================================
bool PresetManager::hasWorkingPreset() const
{
    const std::lock_guard<std::mutex> state (stateLock);
    return workingPresetExists;
}

// Null when there is no working preset, even though workingPreset then holds an empty snapshot.
PresetPtr PresetManager::getWorkingPreset() const
{
    const std::lock_guard<std::mutex> state (stateLock);
    return workingPresetExists ? workingPreset : nullptr;
}

juce::String PresetManager::getSourcePresetName() const
{
    const std::lock_guard<std::mutex> state (stateLock);
    return sourcePresetName;
}

// The JSON text "null" when there is no working preset.
juce::String PresetManager::getWorkingPresetJson() const
{
    if (const auto preset = getWorkingPreset())
        return workingPresetToJson (*preset);

    return "null";
}

juce::var PresetManager::getEditedPresetObject() const
{
    if (const auto preset = getWorkingPreset())
        return editedPresetToVar (*preset);

    return {};
}

// Every caller gets here after releasing its locks, so the callback may call back into this class.
void PresetManager::notifyWorkingPresetChanged()
{
    if (onWorkingPresetChanged)
        onWorkingPresetChanged (getWorkingPreset());
}

// editLock is held throughout so two edits cannot both copy the same snapshot and lose one change;
// stateLock is held only to copy and to publish, so readers are not blocked while change runs.
// False, with no notification, when there is no working preset or change refuses.
bool PresetManager::changeWorkingPreset (const std::function<bool (Preset&)>& change)
{
    {
        const std::lock_guard<std::mutex> edit (editLock);
        Preset copy;

        {
            const std::lock_guard<std::mutex> state (stateLock);

            if (! workingPresetExists)
                return false;

            copy = *workingPreset;
        }

        if (! change (copy))
            return false;

        // The snapshot is allocated before stateLock is taken again.
        auto snapshot = std::make_shared<const Preset> (std::move (copy));
        const std::lock_guard<std::mutex> state (stateLock);
        workingPreset = std::move (snapshot);
    }

    notifyWorkingPresetChanged();
    return true;
}

// Spaces numPoints points evenly on a log scale from 50 Hz up to 50 × 240 = 12000 Hz. Example: 5
// points give span 4 and roughly 50, 197, 775, 3049 and 12000 Hz. A single point gets span 1 and
// only 50 Hz.
void PresetManager::createWorkingPreset (const juce::String& name, int numPoints)
{
    Preset preset;
    preset.name = name;
    preset.numPoints = numPoints;
    preset.categoryPath = { "User" };

    juce::Array<EqPoint> state;
    const auto span = (float) juce::jmax (numPoints - 1, 1);

    for (int i = 0; i < numPoints; ++i)
        state.add ({ 50.0f * std::pow (240.0f, (float) i / span), 1.0f, 0.0f, 0.0f, 0 });

    // The new preset starts with two identical states.
    preset.states.add (state);
    preset.states.add (state);

    {
        const std::lock_guard<std::mutex> edit (editLock);

        {
            const std::lock_guard<std::mutex> lock (stateLock);
            // The modulation comes from the current snapshot, including the empty one
            // clearWorkingPreset leaves, which may carry modulation set by
            // setWorkingPresetModulation.
            preset.modulation = workingPreset->modulation;
        }

        auto snapshot = std::make_shared<const Preset> (std::move (preset));
        const std::lock_guard<std::mutex> lock (stateLock);
        workingPreset = std::move (snapshot);
        workingPresetExists = true;
        sourcePresetName = name;
        // A new preset has no file of its own yet, so its first save treats any existing file as
        // another preset's.
        savedFile = juce::File();
        // A new session makes restoreWorkingPreset refuse snapshots taken before it.
        ++workingSession;
    }

    notifyWorkingPresetChanged();
}

void PresetManager::enterEditFrom (const Preset* source)
{
    if (source == nullptr)
        return;

    Preset preset = *source;
    // A deep copy, so the working preset shares no modulation object with the listed preset.
    preset.modulation = source->modulation.clone();

    if (! preset.name.endsWith (editedSuffix))
        preset.name += editedSuffix;

    {
        const std::lock_guard<std::mutex> edit (editLock);

        {
            // The copy of a user preset is saved beside it by default; a factory preset's copy goes
            // to the user's own category.
            const std::lock_guard<std::mutex> lock (stateLock);
            // Matched by pointer: only the listed Preset object itself counts, so a copy passed in
            // is treated as a factory preset and goes to "User".
            const auto isUserPreset = std::any_of (presets.begin(), presets.end(), [source] (const Entry& e)
            {
                return e.preset.get() == source && e.file != juce::File();
            });

            if (! isUserPreset)
                preset.categoryPath = { "User" };
        }

        auto snapshot = std::make_shared<const Preset> (std::move (preset));
        const std::lock_guard<std::mutex> lock (stateLock);
        workingPreset = std::move (snapshot);
        workingPresetExists = true;
        // The source's name, without the suffix added above.
        sourcePresetName = source->name;
        savedFile = juce::File();
        ++workingSession;
    }

    notifyWorkingPresetChanged();
}

// False, with nothing changed, when no preset has the name.
bool PresetManager::enterEditFromListed (const juce::String& name)
{
    const auto preset = findPreset (name);
    enterEditFrom (preset.get());
    return preset != nullptr;
}

bool PresetManager::updatePoint (int stateIndex, int pointIndex, const EqPoint& point)
{
    return changeWorkingPreset ([&] (Preset& preset)
    {
        // An index out of range refuses the change: no snapshot, no notification.
        if (! juce::isPositiveAndBelow (stateIndex, preset.states.size()))
            return false;

        auto& state = preset.states.getReference (stateIndex);

        if (! juce::isPositiveAndBelow (pointIndex, state.size()))
            return false;

        state.setUnchecked (pointIndex, point);
        return true;
    });
}

// -1 when there is no working preset or the change is refused.
int PresetManager::addState (const juce::Array<EqPoint>& bands)
{
    int index = -1;

    changeWorkingPreset ([&] (Preset& preset)
    {
        auto state = bands;

        // Empty bands mean a copy of the first state.
        if (state.isEmpty() && ! preset.states.isEmpty())
            state = preset.states.getFirst();

        // A state must have exactly numPoints points.
        if (state.size() != preset.numPoints)
            return false;

        preset.states.add (std::move (state));
        index = preset.states.size() - 1;
        return true;
    });

    return index;
}

bool PresetManager::removeState (int index)
{
    return changeWorkingPreset ([&] (Preset& preset)
    {
        // Fewer than three states refuses removal, so at least two remain: with 3 one can go, with
        // 2 none.
        if (preset.states.size() < 3 || ! juce::isPositiveAndBelow (index, preset.states.size()))
            return false;

        preset.states.remove (index);
        return true;
    });
}

// True when both indices are valid, even when from == to, where nothing changes and no one is
// notified.
bool PresetManager::moveState (int from, int to)
{
    auto valid = false;

    changeWorkingPreset ([&] (Preset& preset)
    {
        const auto numStates = preset.states.size();
        valid = juce::isPositiveAndBelow (from, numStates) && juce::isPositiveAndBelow (to, numStates);

        if (! valid || from == to)
            return false;

        // Example: states A, B, C with from 0 and to 2: removing A leaves B, C, and inserting at 2
        // gives B, C, A.
        auto state = preset.states[from];
        preset.states.remove (from);
        preset.states.insert (to, std::move (state));
        return true;
    });

    return valid;
}

bool PresetManager::renameWorkingPreset (const juce::String& name)
{
    return changeWorkingPreset ([&] (Preset& preset)
    {
        // The name is taken as given; trimming and the empty check happen when saving.
        preset.name = name;
        return true;
    });
}

// Unlike changeWorkingPreset this applies even without a working preset: the empty snapshot
// carries it, and createWorkingPreset takes it over.
void PresetManager::setWorkingPresetModulation (const juce::var& modulation)
{
    {
        const std::lock_guard<std::mutex> edit (editLock);
        Preset copy;

        {
            const std::lock_guard<std::mutex> state (stateLock);
            copy = *workingPreset;
        }

        // A deep copy: the caller may go on changing its own object, and snapshots never change.
        copy.modulation = modulation.clone();
        auto snapshot = std::make_shared<const Preset> (std::move (copy));
        const std::lock_guard<std::mutex> state (stateLock);
        workingPreset = std::move (snapshot);
    }

    notifyWorkingPresetChanged();
}

void PresetManager::clearWorkingPreset()
{
    {
        const std::lock_guard<std::mutex> edit (editLock);
        // An empty snapshot rather than null, so createWorkingPreset and
        // setWorkingPresetModulation can still read workingPreset.
        auto empty = std::make_shared<const Preset>();
        const std::lock_guard<std::mutex> state (stateLock);
        workingPreset = std::move (empty);
        workingPresetExists = false;
        sourcePresetName.clear();
        savedFile = juce::File();
        ++workingSession;
    }

    notifyWorkingPresetChanged();
}

// A caller keeps this alongside a snapshot to pass to restoreWorkingPreset later.
int PresetManager::getWorkingPresetSession() const
{
    const std::lock_guard<std::mutex> state (stateLock);
    return workingSession;
}

bool PresetManager::restoreWorkingPreset (int session, PresetPtr snapshot)
{
    if (snapshot == nullptr)
        return false;

    {
        const std::lock_guard<std::mutex> edit (editLock);
        const std::lock_guard<std::mutex> state (stateLock);

        // Example: a snapshot taken in session 4 is refused once createWorkingPreset,
        // enterEditFrom or clearWorkingPreset has moved the session to 5.
        if (! workingPresetExists || session != workingSession)
            return false;

        workingPreset = std::move (snapshot);
    }

    notifyWorkingPresetChanged();
    return true;
}

//==============================================================================
juce::File PresetManager::getUserPresetsDirectory()
{
    // roaming data / "Varo" / "User Presets"; an empty File when the roaming folder is unknown.
    const auto base = Platform::roamingAppDataDirectory();

    if (! base.has_value())
        return {};

    return Platform::appendPathElement (Platform::appendPathElement (*base, "Varo"), "User Presets");
}

bool PresetManager::createUserPresetsDirectory()
{
    const auto folder = getUserPresetsDirectory();
    // True only when the folder exists as a directory afterwards.
    return folder != juce::File() && folder.createDirectory().wasOk() && folder.isDirectory();
}

juce::String PresetManager::sanitizePresetFileName (const juce::String& name)
{
    auto stem = name;

    // Each listed character becomes '-', others stay: "B C" and "a/b" become "B-C" and "a-b".
    // Different names can share a stem ("B C" and "B-C"), which is why callers read the name held
    // in an existing file.
    for (auto c : { ' ', '/', '\\', ':', '*', '?', '"', '<', '>', '|' })
        stem = stem.replaceCharacter ((juce::juce_wchar) c, '-');

    return stem;
}

// The file saveWorkingPreset would write for this category, from the trimmed name; an empty File
// when there is no working preset or the target is refused.
juce::File PresetManager::getWorkingPresetFile (const juce::String& category) const
{
    const auto preset = getWorkingPreset();

    if (preset == nullptr)
        return {};

    SaveTarget target;

    if (resolveTarget (category, sanitizePresetFileName (preset->name.trim()), target).failed())
        return {};

    return target.file;
}

juce::String PresetManager::replaceRefusal (const juce::String& otherName)
{
    return "Saving would replace the preset \"" + otherName + "\"";
}

// Empty when saving would replace no other preset: no working preset, an empty name, a refused
// target, the working preset's own file, nothing there, or a folder there.
juce::String PresetManager::presetReplacedBySave (const juce::String& category) const
{
    PresetPtr current;
    juce::File ownFile;

    {
        const std::lock_guard<std::mutex> state (stateLock);

        if (! workingPresetExists)
            return {};

        current = workingPreset;
        ownFile = savedFile;
    }

    SaveTarget target;

    const auto name = current->name.trim();

    if (name.isEmpty() || resolveTarget (category, sanitizePresetFileName (name), target).failed())
        return {};

    if (target.file == ownFile || ! target.file.exists() || target.file.isDirectory())
        return {};

    // Named as the user knows it: the name the file holds (e.g. "B C" in B-C.json), else the file's.
    if (const auto text = readPresetFileText (target.file))
        if (const auto held = parsePresetJson (*text); held.has_value() && held->name.isNotEmpty())
            return held->name;

    return target.file.getFileNameWithoutExtension();
}

// Checks the name, target, factory clash and replacement first, then writes the file atomically,
// removes an old file the preset moved away from, and updates the list and the working preset
// under stateLock.
juce::Result PresetManager::saveWorkingPreset (const juce::String& category, bool replaceOther)
{
    {
        const std::lock_guard<std::mutex> edit (editLock);
        PresetPtr current;
        juce::File ownFile;
        juce::String savedName; // the name it was last saved under

        {
            const std::lock_guard<std::mutex> state (stateLock);

            if (! workingPresetExists)
                return juce::Result::fail ("No working preset to save");

            current = workingPreset;
            ownFile = savedFile;
            savedName = sourcePresetName;
        }

        // Blanks around a name are not part of it: a name of blanks only is no name.
        const auto name = current->name.trim();

        // A name of only blanks is refused before any path is worked out.
        if (name.isEmpty())
            return juce::Result::fail ("Preset name cannot be empty");

        SaveTarget target;

        if (auto resolved = resolveTarget (category, sanitizePresetFileName (name), target); resolved.failed())
            return resolved;

        // A factory preset's name would hide the saved preset (a name loads the first listed).
        if (auto clash = factoryNameClash (name); clash.failed())
            return clash;

        // Another preset's file is replaced only when the user said so.
        if (! replaceOther && target.file != ownFile && target.file.existsAsFile())
        {
            // The name shown in the refusal is the one the file holds, else its file name.
            auto other = target.file.getFileNameWithoutExtension();

            if (const auto text = readPresetFileText (target.file))
                if (const auto held = parsePresetJson (*text); held.has_value() && held->name.isNotEmpty())
                    other = held->name;

            return juce::Result::fail (replaceRefusal (other));
        }

        // The saved copy carries the trimmed name and the category given now, so the list entry
        // matches the file.
        Preset saved = *current;
        saved.name = name;
        saved.categoryPath = categoryPathOf (category);

        // The file must stay one the preset list reads back: laid out for reading where that fits,
        // else as compact text, else not at all (a preset read from a compact file can grow when
        // it is laid out, and the list skips files over the size it reads).
        auto text = presetToJson (saved);

        if ((size_t) text.getNumBytesAsUTF8() > maxUserPresetFileBytes)
            text = presetToCompactJson (saved);

        // Rounded up to whole KiB: 1025 bytes shows as 2 KiB.
        if (const auto bytes = (size_t) text.getNumBytesAsUTF8(); bytes > maxUserPresetFileBytes)
            return juce::Result::fail ("Preset is too large to save: " + juce::String ((bytes + 1023) / 1024) + " KiB, at most "
                                       + juce::String (maxUserPresetFileBytes / 1024) + " KiB");

        juce::Array<juce::File> createdFolders;

        // On failure only the folders this save made are removed.
        if (auto created = createFolders (target, createdFolders); created.failed())
        {
            removeFolders (createdFolders);
            return juce::Result::fail ("Failed to create directory: " + created.getErrorMessage());
        }

        // A failed write leaves the old target as it was and removes the new folders, except any
        // that are no longer empty.
        if (! writeFileAtomically (target.file, text))
        {
            removeFolders (createdFolders);
            return juce::Result::fail ("Failed to write preset file");
        }

        // Saved before under another name or category: the preset moves, its old file goes (when it
        // still holds the preset saved there) and so does its list entry.
        const auto moved = ownFile != juce::File() && ownFile != target.file;

        // The old file goes only when it lies inside the user preset folder and still holds the
        // preset under the name it was saved with.
        if (moved
            && Platform::isStrictlyInside (ownFile, target.userPresets)
            && isSavedPresetNamed (ownFile, savedName))
        {
            ownFile.deleteFile();
        }

        auto snapshot = std::make_shared<const Preset> (std::move (saved));
        // Declared before the lock_guard, so they are destroyed after the lock is released.
        Entry dropped;           // both released after the lock
        PresetPtr replacedPreset;
        const std::lock_guard<std::mutex> state (stateLock);

        // The old file's list entry goes whether or not that file was deleted.
        if (moved)
        {
            const auto listed = std::find_if (presets.begin(), presets.end(),
                                              [&] (const Entry& e) { return e.file == ownFile; });

            if (listed != presets.end())
            {
                dropped = std::move (*listed);
                presets.erase (listed);
            }
        }

        // The list shows what the folder now holds: the saved preset in place of the one read from
        // the same file, else as a new entry.
        const auto sameFile = std::find_if (presets.begin(), presets.end(),
                                            [&] (const Entry& e) { return e.file == target.file; });

        // The entry read from the same file is replaced in place and keeps its position; otherwise
        // the new entry goes where a scan would list it.
        if (sameFile != presets.end())
            replacedPreset = std::exchange (sameFile->preset, snapshot);
        else
            insertListed ({ snapshot, target.file }, target.userPresets);

        // The working preset becomes what was saved, and savedFile makes the next save to this
        // place count as its own file, not a replacement.
        workingPreset = std::move (snapshot);
        sourcePresetName = workingPreset->name;
        savedFile = target.file;
    }

    notifyWorkingPresetChanged();
    return juce::Result::ok();
}

//==============================================================================
void PresetManager::insertListed (Entry entry, const juce::File& userPresets)
{
    // Goes before the first user entry that a scan lists after it, so it stays behind all factory
    // entries, or at the end when none follows it.
    const auto before = std::find_if (presets.begin(), presets.end(), [&] (const Entry& e)
    {
        return e.file != juce::File() && listedBefore (entry.file, e.file, userPresets);
    });

    presets.insert (before, std::move (entry));
}

juce::Result PresetManager::factoryNameClash (const juce::String& name) const
{
    const std::lock_guard<std::mutex> state (stateLock);
    // An exact match against the trimmed name callers pass.
    const auto factory = std::find_if (presets.begin(), presets.end(), [&] (const Entry& e)
    {
        return e.file == juce::File() && e.preset->name == name;
    });

    if (factory == presets.end())
        return juce::Result::ok();

    return juce::Result::fail (openQuote + name + closeQuote + " is already a preset in " + shownCategory (factory->preset->categoryPath)
                               + ": choose another name.");
}

// The category is compared as the pieces joined with "/", so "A/B" matches the path A, B. Both
// callers hold stateLock around it.
std::vector<PresetManager::Entry>::iterator PresetManager::findUserEntry (const juce::String& name, const juce::String& category)
{
    return std::find_if (presets.begin(), presets.end(), [&] (const Entry& e)
    {
        return e.file != juce::File() && e.preset->name == name && e.preset->categoryPath.joinIntoString ("/") == category;
    });
}

juce::var PresetManager::getUserPresetEntries() const
{
    juce::Array<juce::var> entries;
    const std::lock_guard<std::mutex> state (stateLock);

    for (const auto& entry : presets)
    {
        if (entry.file == juce::File())
            continue;

        juce::Array<juce::var> categoryPath;

        for (const auto& piece : entry.preset->categoryPath)
            categoryPath.add (piece);

        auto* object = new juce::DynamicObject();
        object->setProperty ("name", entry.preset->name);
        object->setProperty ("categoryPath", categoryPath);
        entries.add (juce::var (object));
    }

    return entries;
}

// Moves or renames a listed user preset by rewriting only the name and category bytes of its file.
// On refusal because another file exists, replaces holds that preset's name.
juce::Result PresetManager::renameUserPreset (const juce::String& name, const juce::String& category, const juce::String& newNameGiven,
                                              const juce::String& newCategory, bool replaceOther, juce::String& replaces)
{
    replaces.clear();
    std::vector<Entry> released; // after the locks

    {
        const std::lock_guard<std::mutex> edit (editLock);
        // Copied out so stateLock is not held during file work.
        Entry source;

        {
            const std::lock_guard<std::mutex> state (stateLock);
            const auto found = findUserEntry (name, category);

            if (found == presets.end())
                return notAUserPreset (name, category);

            source = *found;
        }

        const auto newName = newNameGiven.trim();

        if (newName.isEmpty())
            return juce::Result::fail ("Preset name cannot be empty");

        SaveTarget target;

        if (auto resolved = resolveTarget (newCategory, sanitizePresetFileName (newName), target); resolved.failed())
            return resolved;

        // The factory clash is checked only when the name changes, so moving a preset to another
        // category keeps its name.
        if (newName != name)
            if (auto clash = factoryNameClash (newName); clash.failed())
                return clash;

        const auto sameFile = target.file == source.file;

        // Another file at the target is replaced only with replaceOther; a folder there is never
        // replaced.
        if (! sameFile && target.file.exists())
        {
            if (target.file.isDirectory())
                return juce::Result::fail ("Failed to write preset file");

            if (! replaceOther)
            {
                replaces = target.file.getFileNameWithoutExtension();

                if (const auto text = readPresetFileText (target.file))
                    if (const auto held = parsePresetJson (*text); held.has_value() && held->name.isNotEmpty())
                        replaces = held->name;

                return juce::Result::fail (replaceRefusal (replaces));
            }
        }

        // The file as it is now, which must still hold this preset.
        const auto read = Platform::readRegularFile (source.file.getFullPathName().toStdString(), maxUserPresetFileBytes);
        juce::String whyNot;
        // Read as a file from outside the process, with every bound that reading checks.
        const auto held = read.status == Platform::FileReadStatus::ok ? readOutsidePreset (read.bytes.data(), read.bytes.size(), whyNot)
                                                                      : std::nullopt;

        // Refused when the file can no longer be read, is no preset, or holds another name.
        if (! held.has_value() || held->name != name)
            return juce::Result::fail ("The file of " + openQuote + name + closeQuote + " has changed on disk: nothing was renamed.");

        // The same bytes with the new name and category, read back to make sure that is all that changed.
        const auto folderNames = categoryPathOf (newCategory);
        // folderNames keeps empty pieces, as they are written into the document.
        const auto edited = withNameAndCategory (read.bytes, newName, folderNames);
        std::optional<Preset> renamed;

        // The edited bytes are read back and compared with the old preset carrying the new name;
        // any other difference resets renamed.
        if (edited.has_value())
            renamed = readOutsidePreset (edited->data(), edited->size(), whyNot);

        if (renamed.has_value())
        {
            auto expected = *held;
            expected.name = newName;

            if (presetToCompactJson (expected) != presetToCompactJson (*renamed))
                renamed.reset();
        }

        // Also refused when the edited bytes exceed the size the preset list reads. When edited is
        // empty, renamed is too, so edited is never dereferenced.
        if (! renamed.has_value() || edited->size() > maxUserPresetFileBytes)
            return juce::Result::fail ("The file of " + openQuote + name + closeQuote + " cannot be changed safely: nothing was renamed.");

        juce::Array<juce::File> createdFolders;

        if (auto created = createFolders (target, createdFolders); created.failed())
        {
            removeFolders (createdFolders);
            return juce::Result::fail ("Failed to create directory: " + created.getErrorMessage());
        }

        if (! writeBytesAtomically (target.file, *edited))
        {
            removeFolders (createdFolders);
            return juce::Result::fail ("Failed to write preset file");
        }

        // True when the new file overwrote the old one, or the old file still held this preset and
        // was deleted; if the delete fails the old entry stays listed.
        const auto oldGone = sameFile || (isSavedPresetNamed (source.file, name) && source.file.deleteFile());

        // As a scan would list it: its category is the folders it lies in.
        juce::StringArray listedCategory;

        // Empty pieces are dropped as the folders on disk drop them.
        for (const auto& piece : folderNames)
            if (piece.isNotEmpty())
                listedCategory.add (piece);

        renamed->categoryPath = listedCategory;
        auto snapshot = std::make_shared<const Preset> (std::move (*renamed));

        const std::lock_guard<std::mutex> state (stateLock);

        // Entries of the target file (a preset it replaced) and of the old file, when gone, are
        // moved to released, which is destroyed after both locks.
        for (auto it = presets.begin(); it != presets.end();)
        {
            if (it->file != juce::File() && (it->file == target.file || (oldGone && it->file == source.file)))
            {
                released.push_back (std::move (*it));
                it = presets.erase (it);
            }
            else
            {
                ++it;
            }
        }

        insertListed ({ snapshot, target.file }, target.userPresets);

        // Recorded only when the name changed, for nameAfterRenames.
        if (newName != name)
            renames.emplace_back (name, newName);

        // A working preset saved to this file follows it.
        if (workingPresetExists && savedFile == source.file && oldGone)
        {
            // A working preset saved to the old file now saves to the new one, and takes the new
            // name when it came from this preset.
            savedFile = target.file;

            if (sourcePresetName == name)
                sourcePresetName = newName;
        }
    }

    return juce::Result::ok();
}

// Removes a listed user preset by moving its file to the trash, after checking the file still
// holds that preset.
juce::Result PresetManager::deleteUserPreset (const juce::String& name, const juce::String& category)
{
    Entry released; // after the locks

    {
        const std::lock_guard<std::mutex> edit (editLock);
        juce::File file;

        {
            const std::lock_guard<std::mutex> state (stateLock);
            const auto found = findUserEntry (name, category);

            if (found == presets.end())
                return notAUserPreset (name, category);

            file = found->file;
        }

        // A file replaced or renamed on disk since the list was read is not touched.
        if (! isSavedPresetNamed (file, name))
            return juce::Result::fail ("The file of " + openQuote + name + closeQuote + " has changed on disk: nothing was deleted.");

        if (auto trashed = Platform::moveToTrash (file); trashed.failed())
            return trashed;

        // The list entry is looked up again by file, since the list may have changed while no lock
        // was held.
        const std::lock_guard<std::mutex> state (stateLock);
        const auto listed = std::find_if (presets.begin(), presets.end(), [&] (const Entry& e) { return e.file == file; });

        if (listed != presets.end())
        {
            released = std::move (*listed);
            presets.erase (listed);
        }

        // A working preset saved to this file would write it anew: it is a new preset again.
        if (savedFile == file)
            savedFile = juce::File();
    }

    return juce::Result::ok();
}

// A caller stores this count and later passes it as since to nameAfterRenames.
int PresetManager::getRenameCount() const
{
    const std::lock_guard<std::mutex> state (stateLock);
    return (int) renames.size();
}

// Follows the renames made since that count in order: with A to B then B to C recorded, "A" from 0
// gives "C". A negative since counts from 0.
juce::String PresetManager::nameAfterRenames (const juce::String& name, int since) const
{
    auto now = name;
    const std::lock_guard<std::mutex> state (stateLock);

    for (auto i = (size_t) juce::jmax (0, since); i < renames.size(); ++i)
        if (renames[i].first == now)
            now = renames[i].second;

    return now;
}
} // namespace Varo
