#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Varo::Platform
{
/** The user's own trash folder as the desktop's trash specification (freedesktop.org) names it:
    $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an absolute path, else ~/.local/share/Trash. Empty when
    no absolute home folder can be determined. Not created. */
std::optional<juce::File> homeTrashFolder();

/** Moves a file (not a folder) to the desktop's trash, where a file manager lists it and can put it
    back: into the home trash when the file lies on the same filesystem, else into the trash at the
    top of the file's own filesystem ($topdir/.Trash/$uid, else $topdir/.Trash-$uid). The file is
    renamed, never copied: when neither trash can take it, it stays where it is and the failure says
    why. The trash's entry takes the file's name, or the name with ".2", ".3" … before its extension
    when the trash holds that name already; its information file records where it was and when. */
juce::Result moveToTrash (const juce::File& file);

/** The same with the home trash given (tests). */
juce::Result moveToTrash (const juce::File& file, const juce::File& homeTrash);

/** A path as a trash information file records it: every byte percent-encoded but the letters,
    digits, "-", ".", "_", "~" and "/". */
juce::String trashInfoPath (const std::string& path);
} // namespace Varo::Platform
