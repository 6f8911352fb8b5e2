"""Native objects of the box that the plugin touches."""


class eAudioManager(object):
    _instance = None

    @classmethod
    def getInstance(cls):
        if cls._instance is None:
            cls._instance = cls()
        return cls._instance
