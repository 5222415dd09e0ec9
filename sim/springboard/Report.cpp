/*
 * Describes a simulated home screen as JSON or as a short text listing. Both reports walk the same
 * icons through iconJson, and reportText picks its columns out of that JSON, so renaming a key
 * there affects the text too. For each icon, iconJson looks through the properties of the view's
 * classes and passes the values to objectJson, which chooses a description by the object's class
 * and calls itself for containers. Nothing is cached: each report reads the live objects anew.
 */
#include "Report.h"

#include <plat/ui/ImageBudget.h>

#include <plat/animatedgif/Simulator.h>
#include <plat/ui/Render.h>

#include <cmath>

namespace simhost {

using nlohmann::json;

namespace {

// Rounding to thousandths hides floating-point noise: 0.1 + 0.2 is reported as 0.3.
double round3(double v) { return std::round(v * 1000) / 1000; }

json rectJson(CGRect r) {
    return json::array({round3(r.origin.x), round3(r.origin.y), round3(r.size.width), round3(r.size.height)});
}

// The frame of `view` in the coordinates of its top-most ancestor.
CGRect frameInRoot(UIView* view) {
    // A frame is relative to the parent's bounds, so each step up adds the parent's origin and
    // takes off its scroll offset. A view at x 20 on a page at x 390, in a scroller at 0 scrolled
    // by 390, gives 20 + 390 - 390 = 20. The size is left as it is.
    CGRect f = view->frame();
    for (UIView* v = view->superview(); v; v = v->superview()) {
        f.origin.x += v->frame().origin.x - v->bounds().origin.x;
        f.origin.y += v->frame().origin.y - v->bounds().origin.y;
    }
    return f;
}

}  // namespace

json objectJson(id obj, int depth) {
    if (!obj) return nullptr;
    // Ends the recursion for containers that hold themselves. Each container or simulatorState
    // step adds one to the depth.
    if (depth > 16) return "...";
    if (auto* s = objc::cast<NSString>(obj)) return s->str();
    if (auto* n = objc::cast<NSNumber>(obj)) {
        // Booleans are told apart by kind, so they come out as true or false and not as 1 or 0.
        if (n->kind() == NSNumber::Kind::Bool) return n->boolValue();
        if (n->kind() == NSNumber::Kind::Real) return round3(n->doubleValue());
        return n->longLongValue();
    }
    if (auto* a = objc::cast<NSArray>(obj)) {
        json out = json::array();
        for (auto& item : *a) out.push_back(objectJson(item.get(), depth + 1));
        return out;
    }
    if (auto* d = objc::cast<NSDictionary>(obj)) {
        json out = json::object();
        // JSON keys must be strings, so each key is replaced by its description; if two keys
        // describe alike, the later entry wins.
        for (auto& [k, v] : d->entries()) out[ns::describe(k.get())] = objectJson(v.get(), depth + 1);
        return out;
    }
    // CATextLayer is a kind of CALayer, so it must be tested first; after the CALayer line it
    // would be reported without its text.
    if (auto* t = objc::cast<CATextLayer>(obj)) return textLayerJson(t);
    if (auto* a = objc::cast<FLAnimatedImageView>(obj)) return animatedViewJson(a);
    if (auto* l = objc::cast<CALayer>(obj)) return layerJson(l);
    // Platform objects that can say what they show describe themselves.
    if (class_respondsToSelector(obj->isa, "simulatorState"_sel)) {
        json state = objectJson(objc::send<id>(obj, "simulatorState"_sel), depth + 1);
        // Only an object can take the extra key. A state that is a list, a string or null is
        // returned without a class.
        if (state.is_object()) state["class"] = object_getClassName(obj);
        return state;
    }
    return json{{"class", object_getClassName(obj)}};
}

json animatedViewJson(FLAnimatedImageView* view) {
    json out{{"class", object_getClassName(view)}};
    // An animated image takes precedence over a still one. The keys differ by case, so readers
    // should look at "shows" first; "path" is null when no source file is known.
    if (FLAnimatedImage* image = view->animatedImage()) {
        out["shows"] = "animated";
        NSString* path = plat::animatedgif::sourcePathOf(image);
        out["path"] = path ? json(path->str()) : json(nullptr);
        out["frameCount"] = image->frameCount();
        out["frameIndex"] = view->currentFrameIndex();
        out["loopCount"] = image->loopCount();
        out["animating"] = view->isAnimating();
        out["bytesCached"] = plat::animatedgif::bytesCachedBy(view);
        if (auto core = plat::animatedgif::coreImageOf(image)) out["framesDecoded"] = core->framesDecoded();
    } else if (UIImage* still = view->image()) {
        out["shows"] = "still";
        NSString* path = plat::ui::sourcePathOf(still);
        out["path"] = path ? json(path->str()) : json(nullptr);
        CGSize size = still->size();
        out["imageSize"] = json::array({round3(size.width), round3(size.height)});
    } else {
        out["shows"] = "nothing";
    }
    return out;
}

// Lists no sublayers, so a report of a layer never goes deeper than the layer itself.
json layerJson(CALayer* layer) {
    json out{{"class", object_getClassName(layer)},
             {"frame", rectJson(layer->frame())},
             {"hasContents", plat::ui::drawnContents(layer) != nullptr},
             {"hasMask", layer->mask() != nullptr}};
    return out;
}

json textLayerJson(CATextLayer* t) {
    // Text, font and colour come from the render tree, not from the layer's own properties.
    // Without text in the tree, "text" is null and the font and colour keys are absent.
    auto tree = plat::ui::renderTree(t);
    json out{{"class", object_getClassName(t)}, {"frame", rectJson(t->frame())}, {"contentsScale", t->contentsScale()}};
    NSString* mode = t->alignmentMode();
    out["alignment"] = mode ? mode->str() : "natural";
    if (tree->text) {
        auto& text = *tree->text;
        out["text"] = text.utf8;
        out["fontSize"] = round3(text.font.pointSize);
        out["bold"] = text.font.bold;
        out["color"] = json::array({round3(text.foreground.r), round3(text.foreground.g), round3(text.foreground.b),
                                    round3(text.foreground.a)});
    } else {
        out["text"] = nullptr;
    }
    return out;
}

json iconJson(const sb::IconEntry& e) {
    SBIconImageView* view = e.view.get();
    json out;
    NSString* node = objc::send<NSString*>(static_cast<id>(e.icon.get()), "nodeIdentifier"_sel);
    NSString* name = objc::send<NSString*>(static_cast<id>(e.icon.get()), "displayName"_sel);
    bool isApp = objc::cast<SBApplicationIcon>(e.icon.get()) != nullptr;
    // Null for icons that are not applications, even when they have a node identifier.
    out["bundleIdentifier"] = isApp && node ? json(node->str()) : json(nullptr);
    out["displayName"] = name ? name->str() : "";
    out["location"] = e.location;
    if (!e.folder.empty()) out["folder"] = e.folder;
    out["page"] = e.page;
    out["iconClass"] = object_getClassName(static_cast<id>(e.icon.get()));
    out["viewClass"] = object_getClassName(static_cast<id>(view));
    out["frame"] = rectJson(frameInRoot(view));
    out["inWindow"] = view->window() != nullptr;
    out["layerHasContents"] = view->layer()->contents() != nullptr;
    // Every property added to the view's class that holds a value, under its name.
    for (Class c = object_getClass(static_cast<id>(view)); c; c = class_getSuperclass(c)) {
        unsigned count = 0;
        // The runtime lists only the properties a class declares itself, hence the walk up the
        // superclasses. The array belongs to the caller and is freed below.
        objc_property_t* props = class_copyPropertyList(c, &count);
        for (unsigned i = 0; i < count; ++i) {
            const char* pname = property_getName(props[i]);
            SEL getter = sel_registerName(pname);
            // The property name is taken as its getter's name; a property whose getter is named
            // differently is skipped here.
            if (!class_respondsToSelector(object_getClass(static_cast<id>(view)), getter)) continue;
            id value = objc::send<id>(static_cast<id>(view), getter);
            if (!value) continue;
            json state = objectJson(value, 0);
            if (auto* v = objc::cast<UIView>(value)) {
                // Adding a named key to a JSON list or string throws, so any state that is not an
                // object is replaced by one first.
                if (!state.is_object()) state = json{{"class", object_getClassName(value)}};
                state["frame"] = rectJson(v->frame());
                state["hasMask"] = v->layer()->mask() != nullptr;
                state["hidden"] = v->isHidden();
                json sub = json::array();
                // Only the direct sublayers are listed, in the layer's own order.
                for (auto& l : v->layer()->sublayerList()) sub.push_back(objectJson(l.get(), 1));
                state["sublayers"] = sub;
            }
            // Properties share one level with the fixed keys above, so one with the same name,
            // such as "frame", replaces that key's value.
            out[pname] = state;
        }
        std::free(props);
    }
    return out;
}

json reportJson(const sb::HomeScreen& home, const ReportContext& ctx) {
    // Starting from an explicit array makes a home screen without icons report [] and not null.
    json icons = json::array();
    for (auto& e : home.icons()) icons.push_back(iconJson(e));
    return json{{"systemVersion", ctx.systemVersion},
                {"appearance", home.appearance() == UIUserInterfaceStyleDark ? "dark" : "light"},
                {"time", round3(ctx.time)},
                {"date", ctx.date},
                {"refreshRate", ctx.refreshRate},
                {"injected", ctx.injected},
                {"imageBudget",
                 {{"capacity", plat::ui::imageBudget().capacity()},
                  {"used", plat::ui::imageBudget().used()},
                  {"peak", plat::ui::imageBudget().peak()}}},
                {"icons", icons}};
}

std::string reportText(const sb::HomeScreen& home, const ReportContext& ctx) {
    // to_string gives six decimals and the cut keeps two without rounding: 1.239 becomes "1.23".
    std::string out = "iOS " + ctx.systemVersion + ", " +
                      (home.appearance() == UIUserInterfaceStyleDark ? "dark" : "light") +
                      ", t=" + std::to_string(ctx.time).substr(0, std::to_string(ctx.time).find('.') + 3) + " s\n";
    for (auto& e : home.icons()) {
        json j = iconJson(e);
        std::string line = "  " + j["displayName"].get<std::string>();
        // Pads short names to a column of 16, including the two leading spaces; longer ones are
        // not cut. The width counts bytes, so names with non-ASCII letters get less padding.
        line.resize(std::max<size_t>(line.size(), 16), ' ');
        // Drops the first 14 characters, turning "SBIconLocationRoot" into "Root". The prefix is
        // not compared, and substr throws if the location is shorter than that.
        std::string loc = e.location.substr(std::string("SBIconLocation").size());
        line += " " + loc;
        line.resize(std::max<size_t>(line.size(), 24), ' ');
        line += " " + j["viewClass"].get<std::string>();
        // This key exists only if iconJson found a property of that name on the view and it held a
        // value.
        if (j.contains("briskenAnimatedIconView")) {
            auto& a = j["briskenAnimatedIconView"];
            std::string shows = a.value("shows", "");
            line += "  " + shows;
            // The path can be null in the JSON, and get<std::string>() would throw on that.
            if (a.contains("path") && a["path"].is_string()) line += " " + a["path"].get<std::string>();
            if (shows == "animated")
                line += " frame " + std::to_string(a.value("frameIndex", 0)) + "/" +
                        std::to_string(a.value("frameCount", 0));
        } else if (j["layerHasContents"].get<bool>()) {
            // Reached only without the animated view; an icon whose layer has no contents either
            // ends after its class name.
            line += "  platform icon";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace simhost
