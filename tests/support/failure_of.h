#pragma once

#include <gtest/gtest.h>

#include "failure.h"

namespace vormeta::testing {

// The failure that running fn throws; a test failure when it throws none.
template <class Fn>
Failure FailureOf(Fn&& fn) {
  try {
    fn();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no vormeta::Failure was thrown";
  return Failure(0, "");
}

}  // namespace vormeta::testing
