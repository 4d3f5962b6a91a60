// The value table, the shared dictionary and the connection dictionary:
// reference counts, case rules for names and values, and iterator lifetimes.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary_invariants.h"
#include "gtest/gtest.h"
#include "host_stand_in/platform_control.h"
#include "tambex_connection_dictionary.h"
#include "tambex_map.h"
#include "tambex_request_info.h"
#include "tambex_shared_dictionary.h"

namespace net {
namespace {

TEST(TamBexMapTest, CountsReferencesPerDistinctValue) {
  TamBexMap table;
  auto gzip = table.Insert("gzip");
  EXPECT_EQ(table.Insert("gzip"), gzip);
  auto upper = table.Insert("GZIP");
  auto empty = table.Insert("");
  EXPECT_NE(upper, gzip);
  EXPECT_EQ(gzip->second, 2);
  EXPECT_EQ(upper->second, 1);
  EXPECT_EQ(table.size(), 3u);

  table.Remove(gzip);
  EXPECT_EQ(gzip->second, 1);
  table.Remove(upper);  // erasing one entry leaves the others in place
  EXPECT_EQ(gzip->first, "gzip");
  EXPECT_EQ(empty->first, "");
  EXPECT_EQ(table.size(), 2u);
  table.AddValueReference(empty);
  EXPECT_EQ(empty->second, 2);

  table.Clear();
  EXPECT_TRUE(table.empty());
}

TEST(TamBexMapTest, IteratorsSurviveManyOtherInsertionsAndErasures) {
  TamBexMap table;
  auto kept = table.Insert("kept");
  std::vector<TamBexMap::ValueIterator> others;
  for (int i = 0; i < 500; ++i)
    others.push_back(table.Insert(std::to_string(i)));
  for (auto& it : others) table.Remove(it);
  EXPECT_EQ(kept->first, "kept");
  EXPECT_EQ(kept->second, 1);
  EXPECT_EQ(table.size(), 1u);
}

TEST(SharedDictionaryTest, NamesMatchWithoutCaseAndKeepFirstSpelling) {
  scoped_refptr<TamBexSharedDictionary> shared(new TamBexSharedDictionary());
  auto first = shared->AddToSharedDictionary("Accept-Language", "en");
  auto second = shared->AddToSharedDictionary("accept-language", "en");
  auto other_name = shared->AddToSharedDictionary("Content-Language", "en");
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other_name);
  EXPECT_EQ(first->second, 2);
  EXPECT_EQ(other_name->second, 1);
  ASSERT_EQ(shared->tables().size(), 2u);
  EXPECT_EQ(shared->tables().begin()->first, "Accept-Language");

  shared->RemoveFromSharedDictionary("Never-Added", first);
  EXPECT_EQ(first->second, 2);
  shared->RemoveFromSharedDictionary("ACCEPT-LANGUAGE", first);
  EXPECT_EQ(first->second, 1);
  shared->RemoveFromSharedDictionary("accept-language", first);
  EXPECT_EQ(shared->tables().count("Accept-Language"), 0u);

  shared->AddToSharedDictionary("accept-LANGUAGE", "de");
  EXPECT_EQ(shared->tables().find("Accept-Language")->first, "accept-LANGUAGE");
}

TEST(SharedDictionaryTest, DestroyedWithItsLastReferenceWhateverItHolds) {
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  {
    scoped_refptr<TamBexSharedDictionary> shared(new TamBexSharedDictionary());
    shared->AddToSharedDictionary("Host", "example.com");
    shared->AddToSharedDictionary("Cookie", "a=1");
    EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before + 1);
  }
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
}

// A connection dictionary with the request bookkeeping it learns from.
class ConnectionDictionaryTest : public ::testing::Test {
 protected:
  // Makes the current request have sent `name` with `value` in full.
  void Sent(const std::string& name, const std::string& value) {
    info_.AddPendingHeader(name, value);
  }
  void Learn(TamBexConnectionDictionary& dictionary, const std::string& name,
             int32_t id) {
    dictionary.AddTamBexEntry(name, id, &info_);
  }
  int CountOf(const std::string& name, const std::string& value) {
    auto table = shared_->tables().find(name);
    if (table == shared_->tables().end()) return 0;
    auto found = table->second->values().find(value);
    return found == table->second->values().end() ? 0 : found->second;
  }
  void ExpectCountsHold(
      const std::vector<const TamBexConnectionDictionary*>& all) {
    EXPECT_EQ(tambex_test::CheckReferenceCounts(*shared_, all), "");
  }

  scoped_refptr<TamBexSharedDictionary> shared_{new TamBexSharedDictionary()};
  TamBexRequestInfo info_;
};

TEST_F(ConnectionDictionaryTest, FindsLowestIdOfExactValueUnderAnyNameCase) {
  TamBexConnectionDictionary dictionary(shared_);
  Sent("Accept-Encoding", "gzip");
  Learn(dictionary, "Accept-Encoding", 9);
  Learn(dictionary, "accept-encoding", 4);
  Sent("Accept-Encoding", "br");
  Learn(dictionary, "Accept-Encoding", 2);

  EXPECT_EQ(dictionary.FindTamBexCompID("accept-encoding", "gzip"), 4);
  EXPECT_EQ(dictionary.FindTamBexCompID("Accept-Encoding", "br"), 2);
  EXPECT_EQ(dictionary.FindTamBexCompID("Accept-Encoding", "GZIP"), -1);
  EXPECT_EQ(dictionary.FindTamBexCompID("Accept-Encoding", "deflate"), -1);
  EXPECT_EQ(dictionary.FindTamBexCompID("Never", "gzip"), -1);
  EXPECT_EQ(dictionary.FindTamBexCompID("Accept-Encoding", ""), -1);
  EXPECT_EQ(CountOf("Accept-Encoding", "gzip"), 2);
  ExpectCountsHold({&dictionary});
}

// A walk that expects a pair finds what a lookup finds: the expectation
// moves along the order of use, and gives way to a lower id of the same
// value learnt since.
TEST_F(ConnectionDictionaryTest, ExpectedPairFindsWhatALookupFinds) {
  TamBexConnectionDictionary dictionary(shared_);
  Sent("Accept", "a");
  Sent("Host", "h");
  Learn(dictionary, "Accept", 9);
  Learn(dictionary, "Host", 5);
  const auto* accept = dictionary.FindPair("Accept", "a");
  const auto* host = dictionary.FindPair("Host", "h");
  ASSERT_NE(accept, nullptr);
  ASSERT_NE(host, nullptr);

  const TamBexConnectionDictionary::IdEntry* expected = accept;
  EXPECT_EQ(dictionary.FindPair("ACCEPT", "a", expected), accept);
  EXPECT_EQ(expected, host);
  EXPECT_EQ(dictionary.FindPair("Host", "other", expected), nullptr);
  EXPECT_EQ(expected, host);
  EXPECT_EQ(dictionary.FindPair("Accept", "a", expected), accept);
  EXPECT_EQ(expected, host);
  EXPECT_EQ(dictionary.FindPair("Host", "h", expected), host);
  EXPECT_EQ(expected, nullptr);

  // The same value again under a lower id: the expected pair is no longer
  // the one to send.
  Learn(dictionary, "accept", 2);
  expected = accept;
  const auto* lowest = dictionary.FindPair("Accept", "a", expected);
  ASSERT_NE(lowest, nullptr);
  EXPECT_EQ(lowest->first, 2);
  ExpectCountsHold({&dictionary});
}

TEST_F(ConnectionDictionaryTest, NegativeIdsAreStoredAndFound) {
  TamBexConnectionDictionary dictionary(shared_);
  Sent("Host", "a");
  Learn(dictionary, "Host", 5);
  Learn(dictionary, "Host", -3);
  EXPECT_EQ(dictionary.FindTamBexCompID("Host", "a"), -3);
  ExpectCountsHold({&dictionary});
}

TEST_F(ConnectionDictionaryTest, AnIdKeepsItsFirstValue) {
  TamBexConnectionDictionary dictionary(shared_);
  Sent("Accept", "a");
  Learn(dictionary, "Accept", 1);
  Learn(dictionary, "Accept", 1);  // the same entry again
  EXPECT_EQ(CountOf("Accept", "a"), 1);

  Sent("Accept", "b");  // the next request sent another value
  Learn(dictionary, "Accept", 1);
  EXPECT_EQ(dictionary.FindTamBexCompID("Accept", "a"), 1);
  EXPECT_EQ(dictionary.FindTamBexCompID("Accept", "b"), -1);
  EXPECT_EQ(CountOf("Accept", "b"), 0);
  ExpectCountsHold({&dictionary});
}

TEST_F(ConnectionDictionaryTest, LearnsNothingWithoutAFullValue) {
  TamBexConnectionDictionary dictionary(shared_);
  Sent("Empty", "");
  dictionary.AddTamBexEntry("Host", 1, nullptr);
  Learn(dictionary, "Not-Sent", 2);
  Learn(dictionary, "Empty", 3);
  EXPECT_TRUE(dictionary.entries().empty());
  EXPECT_TRUE(shared_->tables().empty());
}

TEST_F(ConnectionDictionaryTest, ConnectionsShareValuesAndClearIndependently) {
  TamBexConnectionDictionary one(shared_);
  TamBexConnectionDictionary two(shared_);
  Sent("User-Agent", "UA");
  Learn(one, "User-Agent", 1);
  Learn(two, "user-agent", 7);
  EXPECT_EQ(CountOf("User-Agent", "UA"), 2);
  ExpectCountsHold({&one, &two});

  one.dictionary_id = "D7";
  one.Clear();
  EXPECT_EQ(one.dictionary_id, "D7");
  EXPECT_EQ(one.FindTamBexCompID("User-Agent", "UA"), -1);
  EXPECT_EQ(two.FindTamBexCompID("User-Agent", "UA"), 7);
  EXPECT_EQ(CountOf("User-Agent", "UA"), 1);
  ExpectCountsHold({&one, &two});

  one.Clear();  // nothing left to clear
  Learn(one, "USER-AGENT", 3);
  EXPECT_EQ(one.entries().begin()->first, "USER-AGENT");
  ExpectCountsHold({&one, &two});
}

TEST_F(ConnectionDictionaryTest,
       DestructionReleasesEntriesThenSharedDictionary) {
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  TamBexRequestInfo info;
  info.AddPendingHeader("Host", "a");
  {
    scoped_refptr<TamBexSharedDictionary> shared(new TamBexSharedDictionary());
    auto dictionary = std::make_unique<TamBexConnectionDictionary>(shared);
    dictionary->AddTamBexEntry("Host", 1, &info);
    shared.reset();  // the connection holds the last reference now
    EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before + 1);
    dictionary.reset();
    EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
  }
}

// The bound on what one connection holds, with pairs of round costs: a pair
// of "N" and a value of `size` bytes costs 1 + size + 32.
class BoundedDictionaryTest : public ConnectionDictionaryTest {
 protected:
  static constexpr std::size_t kQuarter =
      TamBexConnectionDictionary::kMaxHeldBytes / 4;
  // A value of `letter`s whose pair under "N" costs `cost`.
  static std::string ValueCosting(char letter, std::size_t cost) {
    return std::string(cost - 1 - TamBexConnectionDictionary::kPairOverhead,
                       letter);
  }
  void LearnCosting(char letter, std::size_t cost, int32_t id) {
    Sent("N", ValueCosting(letter, cost));
    Learn(dictionary_, "N", id);
  }
  // The ids held, least recently used first.
  std::string UseOrder() const {
    std::string out;
    for (const auto* pair = dictionary_.least_recently_used(); pair != nullptr;
         pair = pair->second.newer) {
      out += std::to_string(pair->first) + ";";
    }
    return out;
  }
  void MarkUsed(char letter, std::size_t cost) {
    const auto* pair = dictionary_.FindPair("n", ValueCosting(letter, cost));
    ASSERT_NE(pair, nullptr);
    dictionary_.MarkUsed(pair);
  }

  TamBexConnectionDictionary dictionary_{shared_};
};

TEST_F(BoundedDictionaryTest, ForgetsLeastRecentlyUsedPairsToMakeRoom) {
  for (int32_t id = 1; id <= 4; ++id) LearnCosting('a' + id, kQuarter, id);
  EXPECT_EQ(dictionary_.held_bytes(),
            TamBexConnectionDictionary::kMaxHeldBytes);
  EXPECT_EQ(UseOrder(), "1;2;3;4;");

  MarkUsed('b', kQuarter);  // id 1 sent: now the most recently used
  MarkUsed('d', kQuarter);
  EXPECT_EQ(UseOrder(), "2;4;1;3;");
  LearnCosting('f', kQuarter, 5);
  EXPECT_EQ(UseOrder(), "4;1;3;5;");
  EXPECT_EQ(dictionary_.FindTamBexCompID("N", ValueCosting('c', kQuarter)), -1);
  EXPECT_EQ(CountOf("N", ValueCosting('c', kQuarter)), 0);

  // A larger pair forgets as many as it needs, oldest first; a walk no
  // longer starts at a pair forgotten, but at the first one learnt since.
  dictionary_.set_walk_start(dictionary_.least_recently_used());
  LearnCosting('g', 2 * kQuarter + 1, 6);
  EXPECT_EQ(UseOrder(), "5;6;");
  EXPECT_EQ(dictionary_.walk_start(),
            dictionary_.FindPair("N", ValueCosting('g', 2 * kQuarter + 1)));
  EXPECT_EQ(dictionary_.held_bytes(), 3 * kQuarter + 1);
  ExpectCountsHold({&dictionary_});
}

TEST_F(BoundedDictionaryTest, PairOverTheBoundAloneIsNotLearnt) {
  LearnCosting('a', kQuarter, 1);
  LearnCosting('b', 4 * kQuarter + 1, 2);
  EXPECT_EQ(UseOrder(), "1;");  // nothing forgotten for it either
  EXPECT_EQ(CountOf("N", ValueCosting('b', 4 * kQuarter + 1)), 0);

  LearnCosting('c', 4 * kQuarter, 3);  // exactly the bound: learnt alone
  EXPECT_EQ(UseOrder(), "3;");
  ExpectCountsHold({&dictionary_});
}

TEST_F(BoundedDictionaryTest, EntryForAnIdHeldIsNotAUse) {
  LearnCosting('a', kQuarter, 1);
  LearnCosting('b', kQuarter, 2);
  LearnCosting('a', kQuarter, 1);  // same entry again
  LearnCosting('c', kQuarter, 1);  // same id, other value
  EXPECT_EQ(UseOrder(), "1;2;");
  EXPECT_EQ(dictionary_.held_bytes(), 2 * kQuarter);
  ExpectCountsHold({&dictionary_});
}

// A new name goes before the names that follow it; making room for it may
// forget the very name it was to go before.
TEST_F(BoundedDictionaryTest, ForgettingTheNameANewOneGoesBefore) {
  LearnCosting('a', 4 * kQuarter, 1);
  Sent("M", "m");
  Learn(dictionary_, "M", 7);
  EXPECT_EQ(UseOrder(), "7;");
  ASSERT_EQ(dictionary_.entries().size(), 1u);
  EXPECT_EQ(dictionary_.entries().begin()->first, "M");
  ExpectCountsHold({&dictionary_});
}

// Forgetting the last id of the name being learnt drops the name's entry
// on the way; the new pair is filed under a fresh one.
TEST_F(BoundedDictionaryTest, ForgettingTheNamesLastIdThenLearningIt) {
  LearnCosting('a', 3 * kQuarter, 1);
  Sent("Other", "o");
  Learn(dictionary_, "Other", 9);
  LearnCosting('b', 3 * kQuarter, 2);
  EXPECT_EQ(UseOrder(), "9;2;");
  ASSERT_EQ(dictionary_.entries().count("N"), 1u);
  EXPECT_EQ(dictionary_.entries().at("N").size(), 1u);
  ExpectCountsHold({&dictionary_});

  dictionary_.Clear();
  EXPECT_EQ(dictionary_.held_bytes(), 0u);
  EXPECT_EQ(dictionary_.least_recently_used(), nullptr);
  EXPECT_TRUE(shared_->tables().empty());
}

// Random learning, use, clearing and destruction over several connections,
// with values long enough for the bound to act: the counts match the pairs
// and the bound holds after every step, and everything goes at the end.
TEST_F(ConnectionDictionaryTest, CountsMatchPairsUnderRandomTraffic) {
  const std::vector<std::string> names{"Host", "host", "Accept", "Cookie",
                                       "ACCEPT"};
  const std::vector<std::string> values{"a",
                                        "A",
                                        "b",
                                        "",
                                        "c",
                                        std::string(5000, 'x'),
                                        std::string(9000, 'y'),
                                        std::string(16380, 'z')};
  std::mt19937 random(20261222);
  std::vector<std::unique_ptr<TamBexConnectionDictionary>> connections;
  for (int i = 0; i < 4; ++i) {
    connections.push_back(
        std::make_unique<TamBexConnectionDictionary>(shared_));
  }
  auto pick = [&](std::size_t n) { return random() % n; };
  for (int step = 0; step < 3000; ++step) {
    auto& connection = connections[pick(connections.size())];
    switch (pick(10)) {
      case 0:
        connection->Clear();
        break;
      case 1:
        connection = std::make_unique<TamBexConnectionDictionary>(shared_);
        break;
      case 2:
        info_.ClearPendingHeaders();
        break;
      case 3:
        if (const auto* pair = connection->FindPair(
                names[pick(names.size())], values[pick(values.size())])) {
          connection->MarkUsed(pair);
        }
        break;
      default:
        Sent(names[pick(names.size())], values[pick(values.size())]);
        Learn(*connection, names[pick(names.size())],
              static_cast<int32_t>(pick(6)) - 1);
        break;
    }
    std::vector<const TamBexConnectionDictionary*> all;
    for (const auto& c : connections) all.push_back(c.get());
    std::string broken = tambex_test::CheckReferenceCounts(*shared_, all);
    ASSERT_EQ(broken, "") << "after step " << step;
  }
  connections.clear();
  EXPECT_TRUE(shared_->tables().empty());
  EXPECT_TRUE(shared_->HasOneRef());
}

}  // namespace
}  // namespace net
