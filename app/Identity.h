#pragma once

// The application's identity; also the keys of the viewer's user settings.
namespace identity {
constexpr const char* kOrganizationName = "Quillmere";
constexpr const char* kOrganizationDomain = "quillmere.org";
constexpr const char* kApplicationName = "Brightfold";
constexpr const char* kApplicationVersion = "0.0.4.2";
} // namespace identity
