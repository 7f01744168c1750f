/*
 * Holds one process-wide profile, built with the defaults on first use and overwritten in place,
 * beside a flag recording the install.
 */
#include "common/host_profile.h"

namespace quarrin::host {
namespace {

HostProfile& current() {
  static HostProfile profile;
  return profile;
}

bool installed = false;

}  // namespace

const HostProfile& host_profile() noexcept { return current(); }

void set_host_profile(const HostProfile& profile) {
  current() = profile;
  installed = true;
}

bool host_profile_installed() noexcept { return installed; }

}  // namespace quarrin::host
