// Containers of Pagewright's records. A list or map remembers whether it was ever made,
// so the JSON form can tell an absent list (null) from an empty one ([]).
#pragma once

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace pw {

template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  List(std::initializer_list<T> il) : std::vector<T>(il), made_(true) {}
  explicit List(std::vector<T> v) : std::vector<T>(std::move(v)), made_(true) {}

  // A made, empty list: written as [] rather than null.
  static List made() {
    List l;
    l.made_ = true;
    return l;
  }
  bool isNull() const { return !made_ && this->empty(); }
  void markMade() { made_ = true; }
  void setNull() {
    this->clear();
    made_ = false;
  }

 private:
  bool made_ = false;
};

template <class K, class V>
class Map : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  Map() = default;
  Map(std::initializer_list<std::pair<const K, V>> il) : std::map<K, V>(il), made_(true) {}

  static Map made() {
    Map m;
    m.made_ = true;
    return m;
  }
  bool isNull() const { return !made_ && this->empty(); }
  void markMade() { made_ = true; }

 private:
  bool made_ = false;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<Map<K, V>> : std::true_type {};

}  // namespace pw
