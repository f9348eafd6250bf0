// The memory pool that admits PNG conversions: what it cannot ever give is refused at once, and
// a conversion that needs more than is left waits for another to give its share back.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "memory_pool.h"

namespace {

using rbm2bmp::MemoryPool;
using rbm2bmp::PoolShare;

TEST(MemoryPoolTest, RefusesMoreThanItHoldsAtOnce) {
  MemoryPool pool(100);
  EXPECT_FALSE(pool.Take(101));
  EXPECT_TRUE(pool.Take(100));
  pool.GiveBack(100);
}

TEST(MemoryPoolTest, ATakerWaitsUntilEnoughIsGivenBack) {
  MemoryPool pool(100);
  std::atomic<bool> taken{false};
  std::thread second;
  {
    ASSERT_TRUE(pool.Take(70));
    const PoolShare first(pool, 70);
    second = std::thread([&] {
      ASSERT_TRUE(pool.Take(50));
      taken = true;
      pool.GiveBack(50);
    });
    // 30 left: the second taker must still be waiting however long this one holds its share.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
  }
  second.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(pool.Take(100));  // all given back
}

}  // namespace
