// Staging and swapping an installed folder. Every name used lies beside the target,
// so each step is a rename on one volume or a removal of our own folder.

#include "delivery/staged_unpack.h"

#include "delivery/unpack_zip.h"
#include "platform/platform.h"

namespace {

// The target's parent joined with the target's own name behind a dot and before `suffix`.
std::string beside(std::string_view target, std::string_view suffix) {
    const std::size_t separator = target.find_last_of("\\/");
    const std::string_view parent = separator == std::string_view::npos ? std::string_view{}
                                                                        : target.substr(0, separator);
    const std::string_view name = separator == std::string_view::npos ? target : target.substr(separator + 1);
    std::string own = "." + std::string(name) + std::string(suffix);
    return parent.empty() ? own : platform::join_path(parent, own);
}

Failure not_replaced(std::string_view target, const Status& why) {
    return Failure{"could not replace " + std::string(target) + ": " + why.message()};
}

}  // namespace

std::string staging_folder_for(std::string_view target) { return beside(target, ".quarn-setup-staging"); }

std::string aside_folder_for(std::string_view target) { return beside(target, ".quarn-setup-old"); }

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : target_(std::move(other.target_)),
      staging_(std::move(other.staging_)),
      content_(std::move(other.content_)),
      aside_(std::move(other.aside_)),
      held_(std::move(other.held_)),
      done_(other.done_) {
    other.done_ = true;
}

StagedFolder& StagedFolder::operator=(StagedFolder&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        staging_ = std::move(other.staging_);
        content_ = std::move(other.content_);
        aside_ = std::move(other.aside_);
        held_ = std::move(other.held_);
        done_ = other.done_;
        other.done_ = true;
    }
    return *this;
}

StagedFolder::~StagedFolder() { discard(); }

void StagedFolder::discard() {
    // A staging folder that will not go now is removed by the next run.
    if (!done_ && platform::entry_exists(staging_)) {
        (void)platform::remove_tree(staging_, held_);
    }
    done_ = true;
}

Status StagedFolder::swap_into_place() {
    if (done_) {
        return Failure{"could not replace " + target_ + ": the staged copy is gone"};
    }
    const bool had_target = platform::entry_exists(target_);
    if (had_target) {
        if (const Status aside = platform::move_path(target_, aside_, held_); !aside) {
            discard();
            return not_replaced(target_, aside);
        }
    }
    if (const Status moved = platform::move_path(content_, target_, held_); !moved) {
        if (had_target) {
            if (const Status back = platform::move_path(aside_, target_, held_); !back) {
                discard();
                return Failure{"could not replace " + target_ + ": " + moved.message() +
                               "; the copy that was there is kept in " + aside_};
            }
        }
        discard();
        return not_replaced(target_, moved);
    }
    // What the package held beside the folder it delivers (when it delivers one
    // from inside) goes with the staging folder; a link set aside goes as a link.
    discard();
    if (had_target) {
        (void)platform::remove_tree(aside_, held_);  // a copy that will not go now is removed by the next run
    }
    return Status::done();
}

Outcome<StagedFolder> stage_package(std::span<const std::uint8_t> package, std::string_view target,
                                    std::string_view inside, const platform::HoldNotice& held) {
    const std::string staging = staging_folder_for(target);
    const std::string aside = aside_folder_for(target);

    // A copy set aside by a run that stopped: when its place is empty, the run stopped
    // between its two renames and this is the only copy, so it goes back; otherwise
    // it is the old one that was not removed.
    if (platform::entry_exists(aside)) {
        const Status settled = platform::entry_exists(target) ? platform::remove_tree(aside, held)
                                                              : platform::move_path(aside, target, held);
        if (!settled) {
            return not_replaced(target, settled);
        }
    }
    if (platform::entry_exists(staging)) {
        if (const Status removed = platform::remove_tree(staging, held); !removed) {
            return not_replaced(target, removed);
        }
    }
    if (const Status made = platform::create_dirs(staging); !made) {
        return Failure{made.message()};
    }
    StagedFolder staged(std::string(target), staging, inside.empty() ? staging : platform::join_path(staging, inside),
                        aside, held);
    if (const Outcome<std::uint64_t> unpacked = unpack_zip(package, staging); !unpacked) {
        return Failure{unpacked.message()};  // `staged` removes what was written
    }
    return staged;
}
