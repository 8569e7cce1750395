## errors.ftl — Orvel UI (zh-CN)
