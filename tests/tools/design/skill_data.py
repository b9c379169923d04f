#!/usr/bin/env python3
"""Writes a miniature design-skill data folder: a few rows per table, with a
retired style and its parent, a style retired into another domain, two
retired styles naming each other, light and dark palettes, a reasoning row
with broken decision rules, and two stack tables."""
import csv
import os
import sys

CHECK = "\u2713"


def table(root, name, header, rows):
    path = os.path.join(root, "data", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(header)
        for r in rows:
            w.writerow([r.get(h, "") for h in header])


def main(root, with_fonts):
    style_cols = ["Style ID", "Style Category", "Aliases", "Status", "Parent Style ID", "Replacement Domain",
                  "Replacement ID", "Preferred Mode", "Type", "Keywords", "Primary Colors", "Effects & Animation",
                  "Best For", "Light Mode " + CHECK, "Dark Mode " + CHECK, "Performance", "Accessibility",
                  "Framework Compatibility", "Complexity", "AI Prompt Keywords", "CSS/Technical Keywords",
                  "Implementation Checklist", "Design System Variables", "rtl_level"]
    table(root, "styles.csv", style_cols, [
        {"Style ID": "glassmorphism", "Style Category": "Glassmorphism", "Aliases": "glass ui|frosted glass",
         "Status": "active", "Type": "General", "Keywords": "glass blur translucent frosted layers depth",
         "Effects & Animation": "Backdrop blur 10px, layered depth", "Best For": "SaaS dashboards, modern apps",
         "Light Mode " + CHECK: CHECK + " Full", "Dark Mode " + CHECK: CHECK + " Full", "Performance": "Good",
         "Accessibility": "Fair", "AI Prompt Keywords": "glassmorphic cards frosted panels", "rtl_level": "full",
         "Implementation Checklist": "x" * 320},
        {"Style ID": "minimalism-and-swiss-style", "Style Category": "Minimalism", "Aliases": "swiss style|minimal",
         "Status": "active", "Type": "General", "Keywords": "clean simple grid whitespace typography",
         "Effects & Animation": "Subtle hover 200ms", "Best For": "portfolio landing pages",
         "Light Mode " + CHECK: CHECK + " Full", "Dark Mode " + CHECK: CHECK + " Full", "rtl_level": "partial"},
        {"Style ID": "flat-design", "Style Category": "Flat Design", "Aliases": "flat", "Status": "active",
         "Keywords": "flat solid colors simple icons", "Best For": "mobile apps dashboards", "rtl_level": "caveats"},
        {"Style ID": "brutalism", "Style Category": "Brutalism", "Aliases": "raw", "Status": "active",
         "Preferred Mode": " Dark ", "Keywords": "raw bold asymmetric experimental", "Best For": "creative portfolios"},
        {"Style ID": "retro-glass", "Style Category": "Retro Glass", "Aliases": "old glass", "Status": "deprecated",
         "Parent Style ID": "glassmorphism"},
        {"Style ID": "hero-centric", "Style Category": "Hero-Centric Design", "Aliases": "hero style",
         "Status": "deprecated", "Replacement Domain": "landing", "Replacement ID": "hero-centric-landing"},
        {"Style ID": "loop-a", "Style Category": "Loop A", "Status": "deprecated", "Parent Style ID": "loop-b"},
        {"Style ID": "loop-b", "Style Category": "Loop B", "Status": "deprecated", "Parent Style ID": "loop-a"},
        {"Style ID": "dark-oled", "Style Category": "Dark Mode (OLED)", "Aliases": "oled|true black",
         "Status": "active", "Preferred Mode": "dark", "Keywords": "dark oled black contrast night",
         "Best For": "night apps media", "rtl_level": "none"},
    ] + [{"Style ID": "filler-%d" % i, "Style Category": "Filler %d" % i, "Status": "active",
          "Keywords": "filler shape%d" % i} for i in range(20)])
    color_cols = ["Product Type", "Primary", "On Primary", "Secondary", "On Secondary", "Accent", "On Accent",
                  "Background", "Foreground", "Card", "Card Foreground", "Muted", "Muted Foreground", "Border",
                  "Destructive", "On Destructive", "Ring", "Notes"]
    table(root, "colors.csv", color_cols, [
        {"Product Type": "SaaS", "Primary": "#2563EB", "On Primary": "#FFFFFF", "Secondary": "#3B82F6",
         "Accent": "#F97316", "On Accent": "#FFFFFF", "Background": "#FFFFFF", "Foreground": "#0F172A",
         "Ring": "#111111", "Notes": "Trust blue with an orange call to action"},
        {"Product Type": "Fintech", "Primary": "#22C55E", "Background": "#0B0B0B", "Foreground": "#F8FAFC",
         "Notes": "Dark trading palette"},
        {"Product Type": "Spa & Wellness", "Primary": "#8B5CF6", "Background": "#FFFFFF", "Foreground": "#1E1B4B",
         "Notes": "Calm lavender"},
    ])
    table(root, "products.csv", ["Product Type", "Keywords", "Primary Style Recommendation", "Secondary Styles",
                                 "Landing Page Pattern", "Dashboard Style (if applicable)", "Color Palette Focus",
                                 "Key Considerations", "rtl_level"], [
        {"Product Type": "SaaS (B2B)", "Keywords": "saas software subscription platform dashboard b2b",
         "Primary Style Recommendation": "Glassmorphism", "rtl_level": "full"},
        {"Product Type": "Fintech", "Keywords": "fintech banking trading payments money wallet",
         "Primary Style Recommendation": "Dark Mode (OLED)", "rtl_level": "partial"},
        {"Product Type": "Spa & Wellness", "Keywords": "spa wellness booking massage salon calm",
         "Primary Style Recommendation": "Minimalism"},
    ] + [{"Product Type": "Filler %d" % i, "Keywords": "filler row%d" % i} for i in range(30)])
    table(root, "landing.csv", ["Pattern ID", "Pattern Name", "Aliases", "Keywords", "Section Order",
                                "Primary CTA Placement", "Color Strategy", "Conversion Optimization"], [
        {"Pattern ID": "hero-centric-landing", "Pattern Name": "Hero-Centric Design", "Aliases": "hero first|big hero",
         "Keywords": "hero headline image launch", "Section Order": "Hero > Features > Social proof > CTA",
         "Primary CTA Placement": "Hero and footer", "Color Strategy": "Accent on CTA only",
         "Conversion Optimization": "One clear action above the fold"},
        {"Pattern ID": "feature-grid", "Pattern Name": "Feature Grid", "Aliases": "features",
         "Keywords": "features grid benefits icons", "Section Order": "Hero > Feature grid > CTA"},
        {"Pattern ID": "pricing-table", "Pattern Name": "Pricing Table", "Aliases": "plans|pricing",
         "Keywords": "pricing plans tiers comparison", "Section Order": "Plans > FAQ > CTA"},
    ])
    ux = ["Category", "Issue", "Platform", "Description", "Do", "Don't", "Code Example Good", "Code Example Bad",
          "Severity"]
    table(root, "ux-guidelines.csv", ux, [
        {"Category": "Accessibility", "Issue": "Color contrast", "Platform": "Web",
         "Description": "Text needs enough contrast against its background", "Do": "Keep text at 4.5:1",
         "Don't": "Grey text on grey", "Severity": "High"},
        {"Category": "Touch", "Issue": "Touch targets", "Platform": "Mobile",
         "Description": "Buttons must be large enough to tap", "Do": "Use 44px targets", "Severity": "Medium"},
        {"Category": "Navigation", "Issue": "Dashboard navigation", "Platform": "Web",
         "Description": "Dashboard sidebars keep navigation visible", "Do": "Keep the sidebar visible",
         "Don't": "Hide navigation in a hamburger on desktop", "Severity": "Medium"},
    ])
    table(root, "typography.csv", ["Font Pairing Name", "Category", "Heading Font", "Body Font", "Mood/Style Keywords",
                                   "Best For", "Google Fonts URL", "CSS Import", "Tailwind Config", "Notes"], [
        {"Font Pairing Name": "Modern Professional", "Category": "Sans", "Heading Font": "Poppins",
         "Body Font": "Open Sans", "Mood/Style Keywords": "modern professional clean corporate",
         "Best For": "SaaS corporate", "Google Fonts URL": "https://fonts.example/poppins",
         "CSS Import": "@import url('a');\n@import url('b');"},
        {"Font Pairing Name": "Calm Serif", "Category": "Serif", "Heading Font": "Lora", "Body Font": "Inter",
         "Mood/Style Keywords": "calm elegant relaxing", "Best For": "wellness spa"},
    ])
    if with_fonts:
        table(root, "google-fonts.csv", ["Font Pairing Name", "Category", "Heading Font", "Body Font",
                                         "Mood/Style Keywords", "Best For"], [
            {"Font Pairing Name": "Noto Sans", "Category": "Sans", "Mood/Style Keywords": "multilingual noto"},
        ])
    table(root, "icons.csv", ["Category", "Icon Name", "Keywords", "Library", "Import Code", "Usage", "Best For",
                              "Style", "Semantic Role", "Allowed Contexts"], [
        {"Category": "Navigation", "Icon Name": "menu", "Keywords": "menu hamburger navigation lucide",
         "Library": "lucide", "Best For": "navigation bars menus"},
    ])
    table(root, "motion.csv", ["Category", "Intensity Tier", "Keywords", "Trigger", "Duration", "Easing",
                               "GSAP Snippet", "Framework Notes", "Do", "Don't", "Performance Notes"], [
        {"Category": "Reveal", "Intensity Tier": "Subtle", "Keywords": "fade reveal scroll", "Trigger": "scroll",
         "Duration": "0.4s", "Easing": "power2.out", "GSAP Snippet": "gsap.from('.a', {opacity: 0});",
         "Framework Notes": "Use in useEffect", "Do": "Keep it short", "Don't": "Animate layout",
         "Performance Notes": "Transform only"},
        {"Category": "Hero", "Intensity Tier": "Complex", "Keywords": "hero timeline stagger",
         "Trigger": "load", "GSAP Snippet": "gsap.timeline();"},
    ])
    perf = ["Category", "Issue", "Keywords", "Description", "Platform", "Do", "Don't", "Code Example Good",
            "Code Example Bad", "Severity"]
    table(root, "react-performance.csv", perf, [
        {"Category": "Rendering", "Issue": "Rerenders", "Keywords": "memo rerender props",
         "Description": "Memoise expensive children to avoid rerenders", "Do": "Wrap in memo"},
    ])
    table(root, "app-interface.csv", perf, [
        {"Category": "Forms", "Issue": "Autocomplete", "Keywords": "input autocomplete form",
         "Description": "Set autocomplete on inputs"},
    ])
    table(root, "charts.csv", ["Data Type", "Keywords", "Best Chart Type", "Secondary Options", "When to Use",
                               "When NOT to Use", "Data Volume Threshold", "Color Guidance", "Accessibility Grade",
                               "Accessibility Risk", "Accessibility Notes", "A11y Fallback",
                               "Library Recommendation", "Interactive Level"], [
        {"Data Type": "Trend over time", "Keywords": "time series trend line", "Best Chart Type": "Line chart"},
    ])
    table(root, "ui-reasoning.csv", ["UI_Category", "Recommended_Pattern", "Style_Priority", "Color_Mood",
                                     "Typography_Mood", "Key_Effects", "Decision_Rules", "Anti_Patterns",
                                     "Severity"], [
        {"UI_Category": " saas (b2b) ", "Recommended_Pattern": "hero-centric design",
         "Style_Priority": "Glassmorphism + Flat Design", "Color_Mood": "Trust", "Typography_Mood": "Modern professional",
         "Key_Effects": "Smooth transitions",
         "Decision_Rules": '{"if_dashboard": ["mode:dark", "style:old glass", "style:old glass", "pattern:Feature Grid"],'
                           ' "must_have": ["constraint:no-emoji", 7, "nocolon"], "if_unknown": ["mode:light"],'
                           ' "if_luxury": "not a list"}',
         "Anti_Patterns": "Cluttered layouts + Dark mode toggle +  + Tiny text", "Severity": "HIGH"},
        {"UI_Category": "Fintech", "Style_Priority": "Dark Mode (OLED)", "Color_Mood": "Dark",
         "Decision_Rules": "{not json", "Anti_Patterns": "Light backgrounds"},
    ])
    stack = ["Category", "Guideline", "Description", "Do", "Don't", "Code Good", "Code Bad", "Severity", "Docs URL",
             "Applies To", "Status", "Verified At"]
    table(root, "stacks/react.csv", stack, [
        {"Category": "Hooks", "Guideline": "Clean up effects", "Description": "Return a cleanup from useEffect",
         "Do": "Return a cleanup function", "Code Good": "useEffect(() => () => off(), [])", "Status": "active"},
        {"Category": "State", "Guideline": "Derive state", "Description": "Derive values instead of syncing state",
         "Do": "Compute during render", "Status": "active"},
        {"Category": "Lifecycle", "Guideline": "componentWillMount", "Description": "Legacy lifecycle methods",
         "Do": "Move to effects", "Status": "deprecated"},
    ])
    table(root, "stacks/shadcn.csv", stack, [
        {"Category": "Dialog", "Guideline": "Dialog focus", "Description": "Dialog traps focus",
         "Applies To": "base=radix|base", "Status": "active"},
        {"Category": "Dialog", "Guideline": "Dialog portal", "Description": "Dialog renders in a portal",
         "Applies To": "database=x;base=base", "Status": "active"},
        {"Category": "Dialog", "Guideline": "Dialog aria", "Description": "Dialog labels for react aria",
         "Applies To": "base=aria", "Status": "active"},
    ])


if __name__ == "__main__":
    main(sys.argv[1], "--fonts" in sys.argv[2:])
