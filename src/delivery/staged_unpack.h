#pragma once
// Replacing an installed folder with a package's content all at once. The package
// is unpacked into a staging folder beside the installed one (same parent, so the
// swap is a rename on one volume), the caller checks what arrived, and only then
// is the old folder renamed aside, the new one renamed into its place and the old
// one removed. Whatever fails before or inside the swap leaves the installed
// folder exactly as it was.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "outcome.h"
#include "platform/platform.h"

// A package unpacked beside the folder it is to replace. The staging folder is
// removed when this goes, unless it was swapped into place.
class StagedFolder {
public:
    StagedFolder(StagedFolder&& other) noexcept;
    StagedFolder& operator=(StagedFolder&& other) noexcept;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    ~StagedFolder();

    // The staged folder that is to take the target's place: check it before the swap.
    const std::string& folder() const { return content_; }

    // Renames the target aside (a link is moved as the link itself), renames the
    // staged folder into its place and removes the old one. When the target cannot
    // be set aside (on Windows, a file in it is open), it fails with "could not
    // replace {target}: {error}" and the target is untouched; when the staged
    // folder cannot be moved in, the old one is moved back first. Only when that
    // too fails does the target stay missing, and the sentence names the folder
    // that holds the old copy (the next run puts it back).
    Status swap_into_place();

private:
    friend Outcome<StagedFolder> stage_package(std::span<const std::uint8_t>, std::string_view, std::string_view,
                                               const platform::HoldNotice&);
    StagedFolder(std::string target, std::string staging, std::string content, std::string aside,
                 platform::HoldNotice held)
        : target_(std::move(target)),
          staging_(std::move(staging)),
          content_(std::move(content)),
          aside_(std::move(aside)),
          held_(std::move(held)) {}
    void discard();

    std::string target_;
    std::string staging_;
    std::string content_;  // staging_ itself, or the package's folder inside it
    std::string aside_;
    platform::HoldNotice held_;
    bool done_ = false;
};

// Unpacks the package into a fresh staging folder beside `target` (the parent is
// created when missing). `inside` names the package's folder that becomes the
// target (the Blender add-on's quarn_blender); empty, the package's top level does.
// Leftovers of an earlier run that stopped part-way are dealt with first: a
// staging folder is removed, and a set-aside old copy is moved back when the
// target is missing and removed otherwise. Fails with the error description alone
// when the staging folder cannot be made, with unpack_zip's text when the unpack
// fails (the staging folder is then removed), and with "could not replace
// {target}: {error}" when a leftover cannot be dealt with. The target is never
// touched here, except to move its own set-aside copy back.
//
// Every rename and removal here and in the swap waits out another program's hold
// (platform.h); `held` is told the path when such a wait passes about a second.
Outcome<StagedFolder> stage_package(std::span<const std::uint8_t> package, std::string_view target,
                                    std::string_view inside = {}, const platform::HoldNotice& held = {});

// The two names beside `target` that belong to this program: a staging folder and
// a set-aside old copy. Dot-led, so that Blender does not take either for an add-on.
std::string staging_folder_for(std::string_view target);
std::string aside_folder_for(std::string_view target);
