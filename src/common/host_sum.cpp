/*
 * Reduces a profile to the float stage's two switches; ints are compensated only where floats are
 * too.
 */
#include "common/host_sum.h"

namespace quarrin::host {

SumRules sum_rules(const HostProfile& profile) noexcept {
  return SumRules{profile.compensated_float_sum,
                  profile.compensated_float_sum && profile.compensated_int_in_float_sum};
}

SumRules sum_rules() noexcept { return sum_rules(host_profile()); }

}  // namespace quarrin::host
