/*
 * Decodes one DV frame with libavcodec and scales the picture to packed BGR with libswscale. The
 * constructor keeps the frame as a packet, decode() turns it into frame_ as often as asked, and
 * scaleToBgr() reads frame_, so a decode() must succeed first. The first failure stored in error_
 * makes the later calls return false. Both scaleToBgr() overloads share scaler_ and the remembered
 * size; bgrFrame_ is null while the scaler belongs to the plain one, which writes to bgr_ instead.
 */
#include "peer.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zeb::bench {

// A failure ends the constructor early but normally, so the destructor still runs and frees what
// was allocated by then.
PeerDecoder::PeerDecoder(const std::vector<uint8_t>& frame, int32_t threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (codec == nullptr) {
        error_ = "no DV decoder in libavcodec";
        return;
    }
    codec_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        error_ = "out of memory";
        return;
    }
    codec_->thread_count = threads;
    // Slice threads share the work within one frame. Frame threads would delay the output, and
    // decode() expects a picture straight after its single packet. Both thread fields must be set
    // before avcodec_open2.
    codec_->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(codec_, codec, nullptr) < 0) {
        error_ = "cannot open the DV decoder";
        return;
    }
    // av_new_packet adds the padding that decoders may read past the end of the data, which the
    // caller's vector does not promise; hence the copy.
    if (frame.empty() || av_new_packet(packet_, static_cast<int>(frame.size())) < 0) {
        error_ = "no packet";
        return;
    }
    std::memcpy(packet_->data, frame.data(), frame.size());
}

PeerDecoder::~PeerDecoder() {
    sws_freeContext(scaler_);
    av_frame_free(&bgrFrame_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
}

bool PeerDecoder::decode() {
    if (!error_.empty()) {
        return false;
    }
    // Clears data[0] as well, so after a failed decode there is no old picture left to scale.
    av_frame_unref(frame_);
    if (avcodec_send_packet(codec_, packet_) < 0 || avcodec_receive_frame(codec_, frame_) < 0) {
        error_ = "the DV decoder rejected the frame";
        return false;
    }
    return true;
}

bool PeerDecoder::scaleToBgr(int32_t width, int32_t height, Scaling scaling, int32_t threads) {
    if (scaling == Scaling::Bicubic && threads == 1) {
        return scaleToBgr(width, height);
    }
    if (!error_.empty() || frame_->data[0] == nullptr) {
        return false;
    }
    // A null bgrFrame_ means that the scaler, if there is one, was made by the other overload. The
    // source's size and format are not compared, as the packet stays the same for the object's
    // life.
    if (scaler_ == nullptr || bgrFrame_ == nullptr || width != bgrWidth_ || height != bgrHeight_ ||
        scaling != scaling_ || threads != scalerThreads_) {
        sws_freeContext(scaler_);
        av_frame_free(&bgrFrame_);
        scaler_ = sws_alloc_context();
        bgrFrame_ = av_frame_alloc();
        if (scaler_ == nullptr || bgrFrame_ == nullptr) {
            error_ = "out of memory";
            return false;
        }
        const int flags = scaling == Scaling::Bicubic
                              ? SWS_BICUBIC
                              : SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        // The scaler is set up through options because sws_getContext has no parameter for
        // threads. They must all be set before sws_init_context.
        av_opt_set_int(scaler_, "srcw", frame_->width, 0);
        av_opt_set_int(scaler_, "srch", frame_->height, 0);
        av_opt_set_int(scaler_, "src_format", frame_->format, 0);
        av_opt_set_int(scaler_, "dstw", width, 0);
        av_opt_set_int(scaler_, "dsth", height, 0);
        av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_BGR24, 0);
        av_opt_set_int(scaler_, "sws_flags", flags, 0);
        av_opt_set_int(scaler_, "threads", threads, 0);
        if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
            error_ = "cannot set up the scaler";
            return false;
        }
        // av_frame_get_buffer works out the allocation from these three fields, so they come
        // first.
        bgrFrame_->width = width;
        bgrFrame_->height = height;
        bgrFrame_->format = AV_PIX_FMT_BGR24;
        if (av_frame_get_buffer(bgrFrame_, 0) < 0) {
            error_ = "no picture for the scaler";
            return false;
        }
        // Remembered only once the whole set-up has succeeded.
        bgrWidth_ = width;
        bgrHeight_ = height;
        scaling_ = scaling;
        scalerThreads_ = threads;
    }
    if (sws_scale_frame(scaler_, bgrFrame_, frame_) < 0) {
        error_ = "the scaler failed";
        return false;
    }
    return true;
}

bool PeerDecoder::scaleToBgr(int32_t width, int32_t height) {
    if (!error_.empty() || frame_->data[0] == nullptr) {
        return false;
    }
    // A bgrFrame_ that is not null marks a scaler of the other overload. After a Lanczos run at
    // 720 by 576, a bicubic one at that size would pass the size tests and reuse the Lanczos
    // scaler without this check.
    if (scaler_ == nullptr || bgrFrame_ != nullptr || width != bgrWidth_ || height != bgrHeight_) {
        av_frame_free(&bgrFrame_);
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(frame_->width, frame_->height,
                                 static_cast<AVPixelFormat>(frame_->format), width, height,
                                 AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) {
            error_ = "cannot set up the scaler";
            return false;
        }
        bgrWidth_ = width;
        bgrHeight_ = height;
        bgr_.reset(new uint8_t[static_cast<size_t>(3) * width * height]);
    }
    // BGR24 has a single plane, and its rows follow each other without padding: 2160 bytes a row
    // at a width of 720.
    uint8_t* planes[4] = {bgr_.get(), nullptr, nullptr, nullptr};
    const int strides[4] = {3 * width, 0, 0, 0};
    const int rows =
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    // The whole source goes in as one slice, so anything but the full height in rows is a failure.
    if (rows != height) {
        error_ = "the scaler produced " + std::to_string(rows) + " rows";
        return false;
    }
    return true;
}

}  // namespace zeb::bench
