// The values a script computes with.
#pragma once

#include "clip.h"

#include <cstdint>
#include <string>

namespace skalora::engine {

enum class ValueType { None, Clip, Int, Float, Bool, String };

// A tagged value: type says which one field counts, and the others keep their defaults. The of...
// functions set tag and field together; code that fills a Value by hand must do the same, since
// the as... readers go by the tag alone.
struct Value {
    ValueType type = ValueType::None;
    ClipRef clip;
    std::int64_t integer = 0;
    double real = 0.0;
    bool boolean = false;
    std::string text;

    static Value ofClip(ClipRef clip) {
        Value v;
        v.type = ValueType::Clip;
        v.clip = std::move(clip);
        return v;
    }
    static Value ofInt(std::int64_t i) {
        Value v;
        v.type = ValueType::Int;
        v.integer = i;
        return v;
    }
    static Value ofFloat(double d) {
        Value v;
        v.type = ValueType::Float;
        v.real = d;
        return v;
    }
    static Value ofBool(bool b) {
        Value v;
        v.type = ValueType::Bool;
        v.boolean = b;
        return v;
    }
    static Value ofString(std::string s) {
        Value v;
        v.type = ValueType::String;
        v.text = std::move(s);
        return v;
    }

    // False and the empty string count as given; a default-constructed Value does not.
    bool given() const { return type != ValueType::None; }
    // Float parameters also receive ints, already converted by the binder.
    double asFloat(double fallback) const {
        // Int 3 reads as 3.0, while a Bool or None yields the fallback.
        return type == ValueType::Float ? real
               : type == ValueType::Int ? double(integer)
                                        : fallback;
    }
    std::int64_t asInt(std::int64_t fallback) const {
        // No conversion the other way: Float 2.0 yields the fallback, not 2.
        return type == ValueType::Int ? integer : fallback;
    }
    bool asBool(bool fallback) const { return type == ValueType::Bool ? boolean : fallback; }
    std::string asString(const std::string& fallback) const {
        return type == ValueType::String ? text : fallback;
    }
};

} // namespace skalora::engine
