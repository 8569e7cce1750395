## editor.ftl — Orvel UI (zh-CN)
