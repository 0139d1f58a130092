#pragma once

// Names that other parties see byte for byte: pages files written by every earlier version,
// other running copies that paste our clipboard, the settings file a user already has, and
// the servers we fetch from. They keep their old spelling whatever the code calls things;
// change one and old files, pastes or settings stop being understood.
namespace pw::compat {

// The class name that the pages file declares before its first page record.
inline constexpr char kPageClassName[] = "CUrl";

// The clipboard and drag-and-drop format that carries a whole page.
inline constexpr char kPageFormat[] = "Vigilon.URL";

// The settings file: $XDG_CONFIG_HOME/<organisation>/<application>.conf, and its sections.
inline constexpr char kSettingsOrganization[] = "Morvane Corp";
inline constexpr char kSettingsApplication[] = "Lumenfair";
inline constexpr char kSettingsSection[] = "Vigilon";
inline constexpr char kRecentFilesSection[] = "Vigilon/Recent File List";
inline constexpr char kBrowserSection[] = "Settings";

// The pages file type: the suffix that New File adds, the one Save As adds, and the file
// opened when no other is named.
inline constexpr char kPagesFileSuffix[] = "vgl";
inline constexpr char kPagesFileSaveAsSuffix[] = "VGL";
inline constexpr char kDefaultPagesFile[] = "Pages.VGL";

// The User-Agent of every request.
inline constexpr char kUserAgent[] = "Morvane Vigilon";

}  // namespace pw::compat
